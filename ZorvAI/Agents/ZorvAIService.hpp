#pragma once
// ZorvAIService: the provider service. Holds the agent connections of the last discovery run and the
// current choice among them, picks one automatically when the user has made no choice that is still
// valid, hands out the chosen agent's event feed and uploads files to it.
//
// Owned by shared_ptr (the host's AI tunnel, or a client's chat screen); every operation runs on the
// executor of its upload session, one at a time. refresh() and uploadFile() suspend while discovery
// or the network works; other operations may run meanwhile, and refresh applies its new list and the
// selection rule together when discovery returns.

#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <vector>

#include "Platform/Result.hpp"
#include "ZorvAI/Agents/ZorvAIError.hpp"
#include "ZorvAI/Agents/ZorvAIEventStream.hpp"
#include "ZorvAI/Agents/ZorvAIProviderConnection.hpp"

namespace zorv {

// What finds agents: ZorvAIDiscovery, or a fake in tests. Never fails; an empty list means nothing.
class ZorvAIDiscovering {
public:
    virtual ~ZorvAIDiscovering() = default;
    virtual Task<std::vector<ZorvAIProviderConnection>> detect() = 0;
};

class ZorvAIService : public std::enable_shared_from_this<ZorvAIService> {
public:
    struct Selection {
        enum class Kind { user, automatic, none };
        Kind kind = Kind::none;
        ZorvAIProvider provider = ZorvAIProvider::claw;  // user and automatic only

        static Selection user(ZorvAIProvider p) { return {Kind::user, p}; }
        static Selection automatic(ZorvAIProvider p) { return {Kind::automatic, p}; }
        static Selection none() { return {}; }
        bool operator==(const Selection& o) const {
            return kind == o.kind && (kind == Kind::none || provider == o.provider);
        }
    };

    // Files larger than this are refused as unreadable rather than read into memory.
    static constexpr std::uintmax_t kMaxUploadBytes = 256u << 20;

    ZorvAIService(std::shared_ptr<ZorvAIDiscovering> discovery,
                  std::shared_ptr<ZorvAIEventStreaming> eventStream,
                  std::shared_ptr<http::HttpClient> uploadSession);

    const std::vector<ZorvAIProviderConnection>& availableConnections() const {
        return availableConnections_;
    }
    Selection selection() const { return selection_; }
    // The first listed connection of the selected provider; nothing without a selection.
    std::optional<ZorvAIProviderConnection> currentConnection() const;

    // Replaces the discovery, forgets the selection and refreshes.
    Task<std::vector<ZorvAIProviderConnection>> activate(std::shared_ptr<ZorvAIDiscovering> discovery);
    // Rediscovers and re-applies the selection rule; a user choice whose agent vanished is forgotten.
    Task<std::vector<ZorvAIProviderConnection>> refresh();
    // The user's choice; fails with noConnectionSelected (selection unchanged) when that agent is not listed.
    Result<void, ZorvAIError> select(ZorvAIProvider provider);
    // Drops the user's choice for the automatic one over the current list.
    void clearSelection();
    // The current connection's event feed, or a stream that has already ended when there is none.
    ZorvAIEventStream subscribeEvents();
    // Sends a local file to the current agent's upload endpoint.
    Task<Result<void, ZorvAIError>> uploadFile(std::filesystem::path fileURL);

    // The automatic rule: web-renderable connections first; among equals OpenClaw before Hermes.
    static std::optional<ZorvAIProvider> preferredAutoProvider(
        const std::vector<ZorvAIProviderConnection>& list);

private:
    std::vector<ZorvAIProviderConnection> availableConnections_;
    Selection selection_;
    std::shared_ptr<ZorvAIDiscovering> discovery_;
    std::shared_ptr<ZorvAIEventStreaming> eventStream_;
    std::shared_ptr<http::HttpClient> uploadSession_;
};

std::ostream& operator<<(std::ostream& os, const ZorvAIService::Selection& s);

}  // namespace zorv
