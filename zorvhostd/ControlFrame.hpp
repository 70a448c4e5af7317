#pragma once
// The relay's control messages: JSON objects in text frames, told apart by their "type" member.

#include <optional>
#include <string>
#include <variant>

namespace zorv::hostd {

struct ControlFrame {
    struct Register {
        std::string deviceId;
    };
    struct Connect {
        std::string sessionId;
    };
    struct Close {
        std::string sessionId;
        std::optional<std::string> reason;
    };
    std::variant<Register, Connect, Close> value;

    // Compact UTF-8 JSON; nothing when the strings cannot be encoded (invalid UTF-8).
    std::optional<std::string> jsonText() const;
    // Nothing for text that is not one of the three well-formed frames.
    static std::optional<ControlFrame> parse(const std::string& text);
};

}  // namespace zorv::hostd
