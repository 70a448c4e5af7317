#pragma once
// SSHConfigImporter: reads an OpenSSH client configuration (ssh_config) and returns, for each Host
// block whose patterns name one host (no wildcard, no negation), what a saved SSH connection can
// take over: alias, host name, user, port and identity file. What has no one-to-one mapping is
// reported, never guessed: Match blocks and wildcard Host blocks come back as skipped blocks with a
// reason, ProxyJump and ProxyCommand lines as warnings on their host, and any Include line raises
// a flag (included files are not read). A Host block without a name, or whose port is not a TCP
// port (1 to 65535), is refused on its own as a skipped block too.
//
// Lines are read as `ssh` reads them: the keyword ends at the first blank or "=", whichever comes
// first, so a value may hold "=" ("Host b=c", "ProxyCommand ssh -o A=b"). A leading UTF-8 byte
// order mark is not part of the first line.
//
// Values stay text: no tilde or token expansion, no settings from outside a block. Within a block
// a later line of a key replaces an earlier one (where `ssh` itself keeps the first value).
//
// Stateless and pure apart from parse(at) reading one file; any thread may call it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Platform/Files.hpp"
#include "Platform/Result.hpp"
#include "ZorvShared/Wire/Record.hpp"

namespace zorv {

struct SSHConfigImporter {
    struct ParsedHost {
        std::string alias;  // the first pattern of the Host line
        std::optional<std::string> hostName;
        std::optional<std::string> user;
        std::optional<std::int64_t> port;
        std::optional<std::string> identityFile;
        std::vector<std::string> proxyWarnings;
    };

    struct SkippedBlock {
        std::string pattern;  // "Host …" or "Match …" with the block's whole value
        std::string reason;
    };

    struct ParseResult {
        std::vector<ParsedHost> hosts;
        std::vector<SkippedBlock> skipped;
        bool hasInclude = false;
    };

    static constexpr std::string_view kWildcardReason =
        "Wildcard patterns have no 1:1 mapping to individual profiles.";
    static constexpr std::string_view kMatchReason = "Match blocks are not supported; import them manually.";
    static constexpr std::string_view kNoAliasReason = "A Host line without a name has no profile to map to.";
    // The reason for a Host block whose port is refused: "Port " + value + kPortReasonSuffix.
    static constexpr std::string_view kPortReasonSuffix = " is not a TCP port (1 to 65535).";
    // Configuration files are small; anything larger is not one.
    static constexpr std::size_t kMaxFileBytes = 4 * 1024 * 1024;

    // Never fails: unusable lines are dropped, unmappable blocks reported as skipped.
    static ParseResult parse(std::string_view text);
    static ParseResult parse(const std::string& text) { return parse(std::string_view(text)); }
    static ParseResult parse(const char* text) { return parse(std::string_view(text)); }
    // Reads the whole file as UTF-8 and parses it. Fails when the file cannot be read, is larger
    // than kMaxFileBytes or is not valid UTF-8; nothing is parsed then.
    static Result<ParseResult, FileError> parse(const std::filesystem::path& at);

    // One trimmed line into key and value ("Key value", "Key=value", "Key = \"a  b\""): the key ends at
    // the first blank or "=". After "=" the value keeps its inner blanks; after blanks alone they
    // shrink to one space each.
    static std::pair<std::string, std::string> splitKeyValue(std::string_view line);
    // Trims blanks and drops one pair of enclosing double quotes.
    static std::string unquote(std::string_view text);
};

ZORV_RECORD(SSHConfigImporter::ParsedHost, alias, hostName, user, port, identityFile, proxyWarnings)
ZORV_RECORD(SSHConfigImporter::SkippedBlock, pattern, reason)
ZORV_RECORD(SSHConfigImporter::ParseResult, hosts, skipped, hasInclude)

}  // namespace zorv
