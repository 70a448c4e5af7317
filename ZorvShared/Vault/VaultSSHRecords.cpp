#include "ZorvShared/Vault/VaultSSHRecords.hpp"

namespace zorv {

LosslessJSONValue emptySSHRecords() {
    LosslessJSONValue::Object o;
    o.emplace("schemaVersion", LosslessJSONValue::number(1));
    for (const char* list : {"groups", "identities", "keys", "certificates", "knownHosts", "snippets", "packages",
                             "portForwardRules", "jumpHostChains", "proxySettings", "terminalDefaults",
                             "connectionHistory"}) {
        o.emplace(list, LosslessJSONValue::array({}));
    }
    return LosslessJSONValue::object(std::move(o));
}

}  // namespace zorv
