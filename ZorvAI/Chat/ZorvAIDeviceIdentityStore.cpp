#include "ZorvAI/Chat/ZorvAIDeviceIdentityStore.hpp"

#include <sys/stat.h>
#include <chrono>
#include <cstdlib>
#include <mutex>

#include <nlohmann/json.hpp>

#include "Platform/Crypto.hpp"
#include "Platform/Ed25519.hpp"
#include "Platform/Encoding.hpp"
#include "Platform/Files.hpp"
#include "Platform/Logger.hpp"
#include "ZorvAI/Chat/ChatJson.hpp"

namespace zorv::ZorvAIDeviceIdentityStore {

namespace {

namespace fs = std::filesystem;

const Logger& identityStoreLog() {
    static const Logger logger("com.zorv.remote.client", "zorvai.identity");
    return logger;
}

std::int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

ZorvAIDeviceIdentity generate() {
    const auto key = Ed25519PrivateKey::generate();
    ZorvAIDeviceIdentity identity;
    identity.deviceId = hexEncode(sha256Bytes(key.publicKey()));
    identity.publicKey = base64Encode(key.publicKey());
    identity.privateKey = SecretBytes::takeString(base64Encode(key.rawSeed().view()));
    identity.createdAtMs = nowMs();
    return identity;
}

std::optional<ZorvAIDeviceIdentity> read(const fs::path& file) {
    auto bytes = readWholeFile(file, maxFileBytes);
    if (!bytes) return std::nullopt;
    const SecretBytes text = SecretBytes::takeString(std::move(bytes).value());
    auto j = nlohmann::json::parse(text.view(), nullptr, /*allow_exceptions=*/false);
    if (!j.is_object()) return std::nullopt;
    auto deviceId = chat_detail::stringMember(&j, "deviceId");
    auto publicKey = chat_detail::stringMember(&j, "publicKey");
    auto privateKey = chat_detail::stringMember(&j, "privateKey");
    auto created = j.find("createdAtMs");
    if (privateKey) {
        // The parsed copy is wiped along with the document's own copy below.
        auto& stored = j["privateKey"].get_ref<std::string&>();
        secureWipe(stored.data(), stored.size());
    }
    if (!deviceId || !publicKey || !privateKey || created == j.end() || !created->is_number_integer()) {
        if (privateKey) secureWipe(privateKey->data(), privateKey->size());
        return std::nullopt;
    }
    ZorvAIDeviceIdentity identity{std::move(*deviceId), std::move(*publicKey),
                                  SecretBytes::takeString(std::move(*privateKey)),
                                  created->get<std::int64_t>()};
    if (identity.deviceId.empty() || identity.publicKey.empty() || identity.privateKey.empty())
        return std::nullopt;
    return identity;
}

// The folder for the key, created owner-only when it is missing. A folder that already exists is
// left as it is (it may be one the user named and shares); the file itself is owner-only anyway.
bool prepareFolder(const fs::path& folder) {
    std::error_code ec;
    if (!fs::exists(folder, ec)) {
        fs::create_directories(folder, ec);
        if (ec) return false;
        ::chmod(folder.c_str(), 0700);
    }
    struct stat st {};
    return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void save(const ZorvAIDeviceIdentity& identity, const fs::path& folder) {
    if (!prepareFolder(folder)) {
        identityStoreLog().error("chat identity: cannot create its folder {}; using it unsaved", folder.string());
        return;
    }
    // Every member is hex or Base64 of our own making: nothing to escape. Built by hand so that the
    // key's only copy is a wiped buffer.
    std::string text = R"({"deviceId":")" + identity.deviceId + R"(","publicKey":")" + identity.publicKey +
                       R"(","privateKey":")" + identity.privateKey.copyString() + R"(","createdAtMs":)" +
                       std::to_string(identity.createdAtMs) + "}";
    const SecretBytes bytes = SecretBytes::takeString(std::move(text));
    auto written = writeFileAtomically(folder / "device.json", bytes.view(), 0600);
    if (!written)
        identityStoreLog().error("chat identity: cannot save it ({}); using it unsaved", written.error().description);
}

}  // namespace

std::optional<fs::path> directory() {
    const char* env = std::getenv(directoryEnvironmentKey);
    if (env != nullptr && *env != '\0') return fs::absolute(fs::path(env));
    const fs::path data = paths::dataHome();
    if (data.empty() || !data.is_absolute()) return std::nullopt;
    return data / "Zorv" / "zorvai-identity";
}

ZorvAIDeviceIdentity loadOrCreate() {
    return loadOrCreate(directory());
}

ZorvAIDeviceIdentity loadOrCreate(const std::optional<fs::path>& folder) {
    // Two first runs at once would each make and store an identity; one at a time keeps one.
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    if (folder) {
        if (auto stored = read(*folder / "device.json")) return std::move(*stored);
    }
    auto identity = generate();
    if (folder)
        save(identity, *folder);
    else
        identityStoreLog().notice("chat identity: no data folder; using a new identity unsaved");
    return identity;
}

std::optional<std::string> signPayload(std::string_view payload, const ZorvAIDeviceIdentity& identity) {
    auto seed = base64Decode(identity.privateKey.view());
    if (!seed) return std::nullopt;
    const SecretBytes raw = SecretBytes::takeString(std::move(*seed));
    auto key = Ed25519PrivateKey::fromRawSeed(raw);
    if (!key) return std::nullopt;
    auto signature = key->sign(payload);
    if (!signature) return std::nullopt;
    return base64UrlEncode(*signature);
}

std::optional<std::string> publicKeyBase64Url(const ZorvAIDeviceIdentity& identity) {
    auto raw = base64Decode(identity.publicKey);
    if (!raw) return std::nullopt;
    return base64UrlEncode(*raw);
}

}  // namespace zorv::ZorvAIDeviceIdentityStore
