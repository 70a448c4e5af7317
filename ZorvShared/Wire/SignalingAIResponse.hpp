#pragma once
// The response side of the AI messages carried over signaling: a response made of typed content
// blocks, with optional token counts. Reached through SignalingMessage (SignalingMessage::AIResponse,
// SignalingMessage::AIResponseContent, ...). This program only codes these values; the client apps
// build and read them, so every field is carried as given (base64 text is neither checked nor
// decoded, table rows may have any number of cells).

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ZorvShared/Wire/Enum.hpp"
#include "ZorvShared/Wire/Record.hpp"
#include "ZorvShared/Wire/Union.hpp"

namespace zorv::signaling {

struct AITextContent {
    std::string text;
    // A label of the text's format; no vocabulary is fixed.
    std::string format;
};

struct AITableContent {
    std::vector<std::string> headers;
    std::vector<std::vector<std::string>> rows;
};

struct AIImageContent {
    std::string dataBase64;
    std::string mimeType;
    std::optional<std::string> caption;
};

struct AIFileContent {
    std::string dataBase64;
    std::string mimeType;
    std::string filename;
};

struct AIErrorContent {
    std::string message;
    std::optional<std::string> code;
};

struct AIWebSearchContent {
    struct Result {
        std::string title;
        // Carried as text, never parsed.
        std::string url;
        std::string snippet;
    };
    std::string query;
    std::vector<Result> results;
};

struct AIToolInvocationContent {
    enum class Status { running, done, error };
    std::string toolName;
    Status status = Status::running;
    std::optional<std::string> input;
    std::optional<std::string> output;
    std::optional<std::string> error;
};

struct AIReasoningContent {
    std::string reasoning;
};

// One content block: {"kind":"text","text":{...}}. Only the key named by "kind" is read.
struct AIResponseContent {
    std::variant<AITextContent, AITableContent, AIImageContent, AIFileContent, AIErrorContent, AIWebSearchContent,
                 AIToolInvocationContent, AIReasoningContent>
        value;
};

struct AIUsage {
    std::int64_t promptTokens = 0;
    std::int64_t completionTokens = 0;
};

struct AIResponse {
    // The command this response belongs to.
    std::string requestId;
    std::vector<AIResponseContent> content;
    bool isComplete = false;
    std::optional<std::string> model;
    std::optional<AIUsage> usage;
};

ZORV_RECORD(AITextContent, text, format)
ZORV_RECORD(AITableContent, headers, rows)
ZORV_RECORD(AIImageContent, dataBase64, mimeType, caption)
ZORV_RECORD(AIFileContent, dataBase64, mimeType, filename)
ZORV_RECORD(AIErrorContent, message, code)
ZORV_RECORD(AIWebSearchContent::Result, title, url, snippet)
ZORV_RECORD(AIWebSearchContent, query, results)
ZORV_ENUM(AIToolInvocationContent::Status, running, done, error)
ZORV_RECORD(AIToolInvocationContent, toolName, status, input, output, error)
ZORV_RECORD(AIReasoningContent, reasoning)
ZORV_UNION(AIResponseContent, ::zorv::wire::UnionForm::kindKey, "kind", "Unknown AIResponseContent kind: ", "text",
           "table", "image", "file", "error", "webSearch", "toolInvocation", "reasoning")
ZORV_RECORD(AIUsage, promptTokens, completionTokens)
ZORV_RECORD(AIResponse, requestId, content, isComplete, model, usage)

}  // namespace zorv::signaling
