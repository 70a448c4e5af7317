#pragma once
// LoginWindowAccessStore: the login-window VNC settings of every host, one record per host id, as
// one JSON object under the user-defaults key "zorv.loginWindowAccess.byHost.v1". No state of its
// own: every operation reads the whole map, changes it and writes it back, so callers that write
// from several threads serialise their calls.
//
// Stored data that cannot be read (not JSON, wrong shape, one record lacking a key) reads as no
// records. Before a save replaces such data, the data is kept under the same key with the suffix
// ".unreadable" and the loss is logged, so one bad record does not silently take every other
// host's settings with it.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/UserDefaults.hpp"
#include "ZorvShared/Connections/LoginWindowVNCConfig.hpp"

namespace zorv {

struct LoginWindowAccessStore {
    static constexpr std::string_view kDefaultsKey = "zorv.loginWindowAccess.byHost.v1";
    static constexpr std::string_view kUnreadableDefaultsKey = "zorv.loginWindowAccess.byHost.v1.unreadable";

    static std::map<std::string, LoginWindowVNCConfig> all(const UserDefaults& defaults);
    static std::optional<LoginWindowVNCConfig> config(const UserDefaults& defaults,
                                                      const std::string& hostId);
    // "loginwin_" + the host id, unchanged; touches no storage.
    static std::string credentialProfileId(std::string_view hostId);
    // Writes nothing when an equal record is stored under the host id already.
    static void save(UserDefaults& defaults, const LoginWindowVNCConfig& config, const std::string& hostId);
    // Writes nothing when no record is stored under the host id; removing the last one stores {}.
    static void remove(UserDefaults& defaults, const std::string& hostId);
};

}  // namespace zorv
