#pragma once
// SSHTerminalDefaults: terminal and connection defaults for SSH sessions ("Applied to new SSH
// sessions when no per-profile override is set."), with its colour scheme, cursor style and bell.
// The global record has the id "ssh_terminal_default"; a profile may name another one.
//
// A plain value; any thread may create and pass it. JSON is lenient: every key but "id" and "name"
// may be missing or null and then takes the built-in default; a missing "updatedAt" is the
// decoding time, read from the clock in the coding options (decoding fails without one). An
// unknown colour scheme text reads as a known scheme rather than fail; cursor style and bell
// accept only their own texts. A fontSize that is not finite cannot be encoded.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "ZorvShared/Wire/Enum.hpp"
#include "ZorvShared/Wire/Record.hpp"
#include "ZorvShared/Wire/RecordExtensions.hpp"

namespace zorv {

enum class SSHTerminalColorScheme {
    zorvDark,
    zorvLight,
    solarizedDark,
    solarizedLight,
    oneDark,
    github,
    system
};
ZORV_ENUM(SSHTerminalColorScheme, zorvDark, zorvLight, solarizedDark, solarizedLight, oneDark, github, system)

enum class SSHTerminalCursorStyle { block, underline, bar };
ZORV_ENUM(SSHTerminalCursorStyle, block, underline, bar)

enum class SSHTerminalBell { off, visual, audible };
ZORV_ENUM(SSHTerminalBell, off, visual, audible)

std::string_view displayName(SSHTerminalColorScheme scheme);
std::string_view displayName(SSHTerminalCursorStyle style);
std::string_view displayName(SSHTerminalBell bell);

// An exact scheme name gives that scheme; otherwise the lower-cased text "dark", "light" or
// "system" gives the matching scheme, and any other text the dark one.
SSHTerminalColorScheme lenientColorScheme(std::string_view text);

struct SSHTerminalDefaults {
    static constexpr std::string_view globalDefaultId = "ssh_terminal_default";

    std::string id;
    std::string name;
    std::string terminalType = "xterm-256color";
    std::optional<std::int64_t> columns;
    std::optional<std::int64_t> rows;
    std::optional<std::string> fontFamily;
    std::optional<double> fontSize;
    SSHTerminalColorScheme colorScheme = SSHTerminalColorScheme::zorvDark;
    std::optional<std::int64_t> scrollbackLines;
    std::map<std::string, std::string> environment;
    std::optional<std::string> startupCommand;
    std::int64_t version = 1;
    wire::Date updatedAt{};
    std::optional<std::string> defaultUsername;
    std::int64_t defaultPort = 22;
    std::int64_t keepAliveSeconds = 60;
    std::int64_t connectTimeoutSeconds = 15;
    bool agentForwardingDefault = false;
    bool autoReconnect = false;
    SSHTerminalCursorStyle cursorStyle = SSHTerminalCursorStyle::block;
    bool cursorBlink = true;
    SSHTerminalBell bell = SSHTerminalBell::off;

    // The global record as the product ships it, made at `now`: "Default terminal" with every
    // default above and every optional absent.
    static SSHTerminalDefaults builtInDefault(wire::Date now);
};

namespace wire {
template <>
struct JsonCodec<SSHTerminalColorScheme> {
    static void encode(SSHTerminalColorScheme v, JsonBuilder b, Encoder&) { b.setString(enumName(v)); }
    static SSHTerminalColorScheme decode(JsonView j, Decoder& d) {
        if (j.isNull()) d.valueNotFound("String");
        if (!j.isString()) d.typeMismatch("String", j);
        return lenientColorScheme(j.stringValue());
    }
};
}  // namespace wire

namespace detail {
inline wire::Date decodingTime(const wire::Decoder& d) {
    return d.now();
}
}  // namespace detail

// The values decoding gives a missing or null key: the member defaults above.
const SSHTerminalDefaults& sshTerminalDecodingDefaults();

#define ZORV_TERMINAL_FIELD_(name) ::zorv::wire::field(#name, &SSHTerminalDefaults::name)
#define ZORV_TERMINAL_FIELD_OR_(name) \
    ::zorv::wire::fieldOr(#name, &SSHTerminalDefaults::name, sshTerminalDecodingDefaults().name)
ZORV_RECORD_FIELDS(
    SSHTerminalDefaults, ZORV_TERMINAL_FIELD_(id), ZORV_TERMINAL_FIELD_(name),
    ZORV_TERMINAL_FIELD_OR_(terminalType), ZORV_TERMINAL_FIELD_(columns), ZORV_TERMINAL_FIELD_(rows),
    ZORV_TERMINAL_FIELD_(fontFamily), ZORV_TERMINAL_FIELD_(fontSize), ZORV_TERMINAL_FIELD_OR_(colorScheme),
    ZORV_TERMINAL_FIELD_(scrollbackLines), ZORV_TERMINAL_FIELD_OR_(environment),
    ZORV_TERMINAL_FIELD_(startupCommand), ZORV_TERMINAL_FIELD_OR_(version),
    ::zorv::wire::fieldOrComputed("updatedAt", &SSHTerminalDefaults::updatedAt, &detail::decodingTime),
    ZORV_TERMINAL_FIELD_(defaultUsername), ZORV_TERMINAL_FIELD_OR_(defaultPort),
    ZORV_TERMINAL_FIELD_OR_(keepAliveSeconds), ZORV_TERMINAL_FIELD_OR_(connectTimeoutSeconds),
    ZORV_TERMINAL_FIELD_OR_(agentForwardingDefault), ZORV_TERMINAL_FIELD_OR_(autoReconnect),
    ZORV_TERMINAL_FIELD_OR_(cursorStyle), ZORV_TERMINAL_FIELD_OR_(cursorBlink), ZORV_TERMINAL_FIELD_OR_(bell))
ZORV_RECORD_HASH(SSHTerminalDefaults)
#undef ZORV_TERMINAL_FIELD_OR_
#undef ZORV_TERMINAL_FIELD_

}  // namespace zorv
