#include "ZorvAI/Agents/ZorvAIEndpointStore.hpp"

#include "Platform/Logger.hpp"

namespace zorv {

namespace {
const Logger& endpointStoreLog() {
    static const Logger logger("com.zorv.remote.client", "ai.hosts");
    return logger;
}
}  // namespace

ZorvAIEndpointStore::ZorvAIEndpointStore(std::shared_ptr<UserDefaults> defaults)
    : defaults_(std::move(defaults)) {}

std::vector<ZorvAIEndpoint> ZorvAIEndpointStore::loadLocked() const {
    auto text = defaults_->jsonValue(defaultsKey);
    if (!text) return {};
    if (text->size() > kMaxStoredBytes) {
        endpointStoreLog().error("saved AI hosts are {} bytes, more than {}: ignored", pub(text->size()),
                    pub(kMaxStoredBytes));
        return {};
    }
    auto decoded = wire::decodeJson<std::vector<ZorvAIEndpoint>>(*text);
    if (!decoded) {
        endpointStoreLog().error("saved AI hosts do not decode: {}", pub(decoded.error().description));
        return {};
    }
    if (decoded->size() > kMaxStoredEndpoints) {
        endpointStoreLog().error("{} saved AI hosts, more than {}: ignored", pub(decoded->size()),
                    pub(kMaxStoredEndpoints));
        return {};
    }
    return std::move(*decoded);
}

void ZorvAIEndpointStore::saveLocked(const std::vector<ZorvAIEndpoint>& endpoints) {
    std::vector<ZorvAIEndpoint> kept;
    for (const auto& e : endpoints)
        if (!e.isLocalDefault) kept.push_back(e);
    auto encoded = wire::encodeJson(kept);
    if (!encoded) return;  // the stored list stays as it was
    (void)defaults_->setJson(defaultsKey, *encoded);
}

std::vector<ZorvAIEndpoint> ZorvAIEndpointStore::loadAll() const {
    std::lock_guard guard(lock_);
    return loadLocked();
}

void ZorvAIEndpointStore::saveAll(const std::vector<ZorvAIEndpoint>& endpoints) {
    std::lock_guard guard(lock_);
    saveLocked(endpoints);
}

void ZorvAIEndpointStore::upsert(const ZorvAIEndpoint& endpoint) {
    if (endpoint.isLocalDefault) return;
    std::lock_guard guard(lock_);
    auto list = loadLocked();
    bool replaced = false;
    for (auto& e : list) {
        if (e.id == endpoint.id) {
            e = endpoint;
            replaced = true;
            break;
        }
    }
    if (!replaced) list.push_back(endpoint);
    saveLocked(list);
}

void ZorvAIEndpointStore::remove(std::string_view id) {
    if (id == ZorvAIEndpoint::localId) return;
    std::lock_guard guard(lock_);
    auto list = loadLocked();
    std::erase_if(list, [id](const ZorvAIEndpoint& e) { return e.id == id; });
    saveLocked(list);
}

std::vector<ZorvAIEndpoint> ZorvAIEndpointStore::resolvedEndpoints() const {
    std::vector<ZorvAIEndpoint> out{ZorvAIEndpoint::local()};
    auto stored = loadAll();
    out.insert(out.end(), stored.begin(), stored.end());
    return out;
}

}  // namespace zorv
