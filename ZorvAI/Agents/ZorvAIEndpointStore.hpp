#pragma once
// ZorvAIEndpointStore: the AI hosts the user added, kept in user defaults under
// "zorv.zorvAI.hosts.v1" as one JSON array. This computer is never stored; resolvedEndpoints() puts
// it in front. A stored list that does not decode (a missing key, an unknown scheme, a wrong type, or
// more than kMaxStoredEndpoints entries) reads as empty and is logged; the next upsert or remove then
// replaces it. Thread-safe: one lock covers each whole read-modify-write.

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/UserDefaults.hpp"
#include "ZorvAI/Agents/ZorvAIEndpoint.hpp"

namespace zorv {

class ZorvAIEndpointStore {
public:
    static constexpr std::string_view defaultsKey = "zorv.zorvAI.hosts.v1";
    // A stored text larger than this is not parsed at all.
    static constexpr std::size_t kMaxStoredBytes = 1u << 20;
    static constexpr std::size_t kMaxStoredEndpoints = 1000;

    explicit ZorvAIEndpointStore(std::shared_ptr<UserDefaults> defaults);

    std::vector<ZorvAIEndpoint> loadAll() const;
    // Replaces the stored list by the given one minus this computer.
    void saveAll(const std::vector<ZorvAIEndpoint>& endpoints);
    // Replaces the stored endpoint with the same id in place, or appends; this computer is ignored.
    void upsert(const ZorvAIEndpoint& endpoint);
    // Removes every stored endpoint with this id; "local" is ignored.
    void remove(std::string_view id);
    // This computer, then the stored endpoints.
    std::vector<ZorvAIEndpoint> resolvedEndpoints() const;

private:
    std::vector<ZorvAIEndpoint> loadLocked() const;
    void saveLocked(const std::vector<ZorvAIEndpoint>& endpoints);

    std::shared_ptr<UserDefaults> defaults_;
    mutable std::mutex lock_;
};

}  // namespace zorv
