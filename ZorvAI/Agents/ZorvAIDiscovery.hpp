#pragma once
// ZorvAIDiscovery: finds the AI agents one AI host offers and describes each agent it can reach as a
// ZorvAIProviderConnection. For this computer (the endpoint whose isLocalDefault is true) it reads
// the agents' own files in the home folder and the environment and probes loopback ports; for any
// other endpoint it probes the endpoint's host and ports and takes the tokens from a token store.
// It only reads and probes: it never starts, configures or writes to an agent. Every detect() repeats
// every file read and probe; nothing is cached.
//
// Files are read up to kMaxConfigFileBytes and the dashboard page up to kMaxPageBytes: anything
// larger, unreadable, not JSON or of the wrong shape only removes that agent (or that file) from the
// result, with a log line.
//
// Owned by shared_ptr (the provider service); runs on the executor of its HTTP client. The OpenClaw
// and Hermes detections of one detect() run concurrently; within one agent the probes run in order.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ZorvAI/Agents/ZorvAIEndpoint.hpp"
#include "ZorvAI/Agents/ZorvAIEndpointTokenStoring.hpp"
#include "ZorvAI/Agents/ZorvAIService.hpp"

namespace zorv {

class ZorvAIDiscovery final : public ZorvAIDiscovering, public std::enable_shared_from_this<ZorvAIDiscovery> {
public:
    struct CandidatePorts {
        std::vector<std::int64_t> claw;  // OpenClaw gateway ports tried when no configuration file is found
        std::int64_t hermes = 0;         // the Hermes dashboard port
        // The gateway ports that belong to OpenClaw's own file and to its Kimi variant's file; tests
        // move them off the real ports.
        std::int64_t openClawFileDefault = 18789;
        std::int64_t kimiFileDefault = 18679;
        static CandidatePorts defaults() { return {{18789, 18679}, 9119}; }
        bool operator==(const CandidatePorts&) const = default;
    };
    struct ClawConfig {
        std::optional<std::string> token;
        std::optional<std::int64_t> portHint;
        bool operator==(const ClawConfig&) const = default;
    };
    struct ClawConfigCandidate {
        ClawConfig config;
        std::int64_t defaultPort = 0;  // the port that belongs to the config's file, or the candidate port
        bool operator==(const ClawConfigCandidate&) const = default;
    };
    using ProcessAliveCheck = std::function<bool(std::int32_t)>;
    using Environment = std::map<std::string, std::string>;

    static constexpr std::size_t kMaxConfigFileBytes = 1u << 20;
    static constexpr std::size_t kMaxPageBytes = 4u << 20;

    // The defaults: an HTTP client whose steps and whole exchanges are limited to 1.5 s, the process
    // environment now, the user's home folder, the default ports and defaultIsProcessAlive.
    ZorvAIDiscovery(Executor executor, ZorvAIEndpoint endpoint,
                    std::shared_ptr<ZorvAIEndpointTokenStoring> tokenStore);
    // For an endpoint that is not this computer the candidate ports become its own two ports.
    ZorvAIDiscovery(std::shared_ptr<http::HttpClient> session, Environment environment,
                    std::filesystem::path homeDirectory, CandidatePorts candidatePorts,
                    ProcessAliveCheck isProcessAlive, ZorvAIEndpoint endpoint,
                    std::shared_ptr<ZorvAIEndpointTokenStoring> tokenStore);

    // At most one connection per provider, OpenClaw's first.
    Task<std::vector<ZorvAIProviderConnection>> detect() override;

    Task<std::optional<ZorvAIProviderConnection>> detectClaw();
    Task<std::optional<ZorvAIProviderConnection>> detectClawLocal();
    std::vector<ClawConfigCandidate> clawConfigCandidates() const;
    Task<std::optional<ZorvAIProviderConnection>> detectClawRemote();
    // Declared for callers that want the local OpenClaw token or configuration on their own: the
    // token that detectClawLocal would use with the first candidate, and that candidate's config.
    std::optional<std::string> readClawToken() const;
    ClawConfig readClawConfig() const;
    Task<std::optional<ZorvAIProviderConnection>> detectHermes();
    Task<std::optional<ZorvAIProviderConnection>> detectHermesRemote();
    Task<std::optional<ZorvAIProviderConnection>> detectHermesDashboard();
    std::optional<ZorvAIProviderConnection> detectHermesGateway() const;
    // "HERMES_SESSION_TOKEN" when set, else the token the dashboard page assigns to
    // window.__HERMES_SESSION_TOKEN__.
    std::optional<std::string> readHermesToken(std::string_view page) const;

    // One OpenClaw configuration file, relative to the home folder; nothing when it is missing,
    // too large, not JSON or not an object.
    std::optional<ClawConfig> readClawConfigFile(const std::filesystem::path& relativePath) const;

    // Signal 0: alive when it succeeds or fails with EPERM (a process of another user).
    static bool defaultIsProcessAlive(std::int32_t pid);
    static Environment processEnvironment();

    const ZorvAIEndpoint& endpoint() const { return endpoint_; }
    const CandidatePorts& candidatePorts() const { return candidatePorts_; }

private:
    std::optional<ZorvAIProviderConnection> makeLocalClawConnection(
        std::int64_t port, const std::optional<std::string>& token) const;
    std::optional<std::string> resolveClawToken(const ClawConfig& config) const;
    std::optional<std::string> environmentValue(const std::string& name) const;
    std::string endpointBase(std::int64_t port) const;
    std::string endpointWebsocketBase(std::int64_t port) const;
    Task<bool> probeReachable(std::string url);

    std::shared_ptr<http::HttpClient> session_;
    Environment environment_;
    std::filesystem::path homeDirectory_;
    CandidatePorts candidatePorts_;
    ProcessAliveCheck isProcessAlive_;
    ZorvAIEndpoint endpoint_;
    std::shared_ptr<ZorvAIEndpointTokenStoring> tokenStore_;
};

// The dashboard page's token assignment, found without a regular expression engine (whose recursion
// a long page could exhaust): window.__HERMES_SESSION_TOKEN__, optional blanks, "=", optional blanks,
// a quote, one or more characters that are neither quote, and the same quote.
std::optional<std::string> findHermesSessionToken(std::string_view page);

}  // namespace zorv
