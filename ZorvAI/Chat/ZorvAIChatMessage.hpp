#pragma once
// The values a chat screen shows: the conversation's messages, the images fetched for them and the
// attachments staged for the next send. Plain values owned by the chat view model; equality and
// hashing cover every field.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Clock.hpp"
#include "Platform/Hashing.hpp"
#include "ZorvAI/Chat/ZorvAIChatEvent.hpp"

namespace zorv {

enum class ZorvAIChatRole { user, assistant, system };
std::string_view rawValue(ZorvAIChatRole role);
// Exact, case-sensitive match; nothing for any other text.
std::optional<ZorvAIChatRole> chatRoleFromRaw(std::string_view text);

// One image an agent's reply pointed to, with the bytes the owner's fetcher answered.
struct ZorvAIChatInlineImage {
    std::string id;    // new for each fetched image
    std::string path;  // the agent-side path it was requested by
    std::string mimeType;
    std::string data;
    bool operator==(const ZorvAIChatInlineImage&) const = default;
};

struct ZorvAIChatMessage {
    std::string id;  // identity in the list
    ZorvAIChatRole role = ZorvAIChatRole::assistant;
    std::string text;  // for a reply: without media markers
    std::vector<ZorvAIChatAttachment> attachments;
    std::vector<ZorvAIChatActivity> activities;  // one per key, in order of first appearance
    std::vector<ZorvAIChatInlineImage> images;   // in order of arrival
    bool isStreaming = false;
    bool isStopped = false;
    bool isError = false;
    WallTime timestamp{};
    bool operator==(const ZorvAIChatMessage&) const = default;
};

// An attachment staged for the next send; id is the handle by which the screen removes it.
struct ZorvAIPendingAttachment {
    std::string id;
    ZorvAIChatAttachment attachment;

    const std::string& fileName() const { return attachment.fileName; }
    std::size_t byteCount() const { return attachment.content.size(); }
    bool isImage() const { return attachment.type == "image"; }
    bool operator==(const ZorvAIPendingAttachment&) const = default;
};

}  // namespace zorv

ZORV_AI_CHAT_HASH(ZorvAIChatInlineImage, v.id, v.path, v.mimeType, v.data)
ZORV_AI_CHAT_HASH(ZorvAIChatMessage, v.id, v.role, v.text, v.attachments, v.activities, v.images, v.isStreaming,
                  v.isStopped, v.isError, v.timestamp.time_since_epoch().count())
ZORV_AI_CHAT_HASH(ZorvAIPendingAttachment, v.id, v.attachment)
