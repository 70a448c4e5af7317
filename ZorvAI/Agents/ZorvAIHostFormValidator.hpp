#pragma once
// ZorvAIHostFormValidator: the rules of the form in which a user adds an AI host, and
// ZorvAIHostDisplay, the one-line address text of a host. Pure functions of their arguments; texts
// come straight from the form's fields. Any thread may call them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ZorvAI/Agents/ZorvAIEndpoint.hpp"

namespace zorv {

struct ZorvAIHostFormValidator {
    static constexpr std::size_t maxLabelLength = 40;
    static constexpr std::int64_t minPort = 1;
    static constexpr std::int64_t maxPort = 65535;

    // Trimmed; only what follows the first "://"; only what precedes the first "/" after that.
    static std::string sanitizedHost(std::string_view text);
    // Trimmed decimal integer with an optional sign; nothing for anything else or an overflow.
    static std::optional<std::int64_t> normalizedPort(std::string_view text);
    static std::optional<std::string> labelError(std::string_view label);
    static std::optional<std::string> hostError(std::string_view host);
    static std::optional<std::string> portError(std::string_view port);
    static std::optional<std::string> tokenError(std::string_view token);
    // One or more letters, digits, ".", "-", "_", ":", "%", "[" or "]" and nothing else.
    static bool matchesHostPattern(std::string_view host);
    static bool isLoopbackHost(std::string_view host);
    static bool requiresClearTextAck(std::string_view host, ZorvAIEndpoint::Scheme scheme, bool acknowledged);
    static bool isSaveEnabled(std::string_view label, std::string_view host, ZorvAIEndpoint::Scheme scheme,
                              std::string_view clawPort, std::string_view hermesPort, std::string_view token,
                              bool clearTextAcknowledged);

    // User-perceived characters, near enough for a label limit: combining marks, variation
    // selectors, skin-tone modifiers and whatever a zero-width joiner attaches count with the
    // character before them, and a pair of regional indicators (a flag) counts once.
    static std::size_t perceivedLength(std::string_view text);
};

struct ZorvAIHostDisplay {
    // "127.0.0.1 · This computer" for this computer; "scheme://host" when both ports are the defaults;
    // else "scheme://host:clawPort".
    static std::string format(const ZorvAIEndpoint& endpoint);
};

// Leading and trailing blanks and line breaks removed.
std::string_view trimBlanks(std::string_view text);

}  // namespace zorv
