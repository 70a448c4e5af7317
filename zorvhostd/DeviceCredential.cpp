#include "zorvhostd/DeviceCredential.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <cerrno>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

namespace zorv::hostd {
namespace {

// A credential is two short strings; anything much larger is not one and is not read into memory.
constexpr std::size_t maxCredentialBytes = 64 * 1024;

// The file's bytes, or nothing when it cannot be read as a regular file.
std::optional<std::string> readCredentialFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<std::size_t>(st.st_size) > maxCredentialBytes) {
        ::close(fd);
        return std::nullopt;
    }
    // Reserved up front so that growth leaves no stale copy of the token in freed memory.
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(st.st_size) + 1);
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
        OPENSSL_cleanse(buffer, static_cast<std::size_t>(n));
        if (bytes.size() > maxCredentialBytes) {
            ::close(fd);
            return std::nullopt;
        }
    }
    ::close(fd);
    return bytes;
}

// Both values travel as HTTP header values of the relay upgrade and the device id also in log
// lines: a control character (CR, LF, NUL, …) could split a header or a log line, and no valid
// credential holds one.
bool hasControlCharacter(std::string_view text) {
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) return true;
    }
    return false;
}

CredentialLoad unreadable(std::string reason) {
    CredentialLoad load;
    load.kind = CredentialLoad::Kind::unreadable;
    load.reason = std::move(reason);
    return load;
}

// Reads one required string member; the description says what is wrong otherwise.
bool stringMember(const nlohmann::json& object, const char* key, std::string& out, std::string& description) {
    auto it = object.find(key);
    if (it == object.end()) {
        description = std::string("the key \"") + key + "\" is missing";
        return false;
    }
    if (!it->is_string()) {
        description = std::string("the value of \"") + key + "\" is not a string";
        return false;
    }
    out = it->get<std::string>();
    return true;
}

}  // namespace

CredentialLoad CredentialLoad::load(const std::string& path) {
    struct stat st {};
    // Whatever stops stat() (nothing there, a looping link, a folder on the way that may not be
    // searched) means there is no file to read yet: the daemon waits for one, without an error.
    if (::stat(path.c_str(), &st) != 0) return CredentialLoad{};

    auto bytes = readCredentialFile(path);
    if (!bytes) return unreadable("file present but unreadable at " + path);

    nlohmann::json json;
    try {
        json = nlohmann::json::parse(*bytes);
    } catch (const nlohmann::json::exception& e) {
        wipeString(*bytes);
        return unreadable(std::string("credential JSON decode failed: ") + e.what());
    }
    // The file's text and the parsed tree both hold the token: wipe them once it has been taken.
    wipeString(*bytes);
    DeviceCredential credential;
    std::string token;
    std::string description;
    if (!json.is_object()) {
        description = "the data is not a JSON object";
    } else if (stringMember(json, "deviceId", credential.deviceId, description) &&
               stringMember(json, "token", token, description)) {
        description.clear();
    }
    if (auto it = json.find("token"); it != json.end() && it->is_string())
        wipeString(it->get_ref<std::string&>());
    credential.token = SecretText(std::move(token));
    if (!description.empty()) return unreadable("credential JSON decode failed: " + description);
    if (credential.deviceId.empty() || credential.token.empty())
        return unreadable("credential JSON missing deviceId/token");
    // The reason names the member, never its value.
    if (hasControlCharacter(credential.deviceId) || hasControlCharacter(credential.token.view()))
        return unreadable("credential deviceId/token holds a control character");

    CredentialLoad load;
    load.kind = Kind::present;
    load.credential = std::move(credential);
    return load;
}

}  // namespace zorv::hostd
