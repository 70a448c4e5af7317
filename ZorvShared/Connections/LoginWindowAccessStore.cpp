#include "ZorvShared/Connections/LoginWindowAccessStore.hpp"

#include "Platform/Logger.hpp"

namespace zorv {

namespace {

using ConfigMap = std::map<std::string, LoginWindowVNCConfig>;

const Logger& logger() {
    static const Logger instance("com.zorv.remote.client", "login-window-access");
    return instance;
}

struct Stored {
    ConfigMap configs;
    std::optional<std::string> unreadableText;  // the stored JSON when it did not decode
};

Stored readStored(const UserDefaults& defaults) {
    auto text = defaults.jsonValue(LoginWindowAccessStore::kDefaultsKey);
    if (!text) return {};
    auto decoded = wire::decodeJson<ConfigMap>(*text);
    if (!decoded) return {{}, std::move(*text)};
    return {std::move(*decoded), std::nullopt};
}

void write(UserDefaults& defaults, const ConfigMap& configs,
           const std::optional<std::string>& unreadableText) {
    auto encoded = wire::encodeJson(configs);
    if (!encoded) return;
    if (unreadableText) {
        (void)defaults.setJson(LoginWindowAccessStore::kUnreadableDefaultsKey, *unreadableText);
        logger().error("stored login-window settings could not be read; kept under {} before replacing them",
                       pub(LoginWindowAccessStore::kUnreadableDefaultsKey));
    }
    (void)defaults.setJson(LoginWindowAccessStore::kDefaultsKey, *encoded);
}

}  // namespace

std::map<std::string, LoginWindowVNCConfig> LoginWindowAccessStore::all(const UserDefaults& defaults) {
    return readStored(defaults).configs;
}

std::optional<LoginWindowVNCConfig> LoginWindowAccessStore::config(const UserDefaults& defaults,
                                                                   const std::string& hostId) {
    auto configs = all(defaults);
    auto it = configs.find(hostId);
    if (it == configs.end()) return std::nullopt;
    return it->second;
}

std::string LoginWindowAccessStore::credentialProfileId(std::string_view hostId) {
    return "loginwin_" + std::string(hostId);
}

void LoginWindowAccessStore::save(UserDefaults& defaults, const LoginWindowVNCConfig& config,
                                  const std::string& hostId) {
    auto stored = readStored(defaults);
    if (auto it = stored.configs.find(hostId); it != stored.configs.end() && it->second == config) return;
    stored.configs[hostId] = config;
    write(defaults, stored.configs, stored.unreadableText);
}

void LoginWindowAccessStore::remove(UserDefaults& defaults, const std::string& hostId) {
    auto stored = readStored(defaults);
    if (stored.configs.erase(hostId) == 0) return;
    write(defaults, stored.configs, stored.unreadableText);
}

}  // namespace zorv
