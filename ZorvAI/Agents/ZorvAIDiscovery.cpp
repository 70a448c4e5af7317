#include "ZorvAI/Agents/ZorvAIDiscovery.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>

#include "Platform/AsyncLatch.hpp"
#include "Platform/Encoding.hpp"
#include "Platform/Files.hpp"
#include "Platform/Logger.hpp"
#include "Platform/TaskHandle.hpp"
#include "ZorvShared/Wire/Json.hpp"

extern char** environ;

namespace zorv {

namespace {

const Logger& discoveryLog() {
    static const Logger logger("com.zorv.remote.client", "ai.discovery");
    return logger;
}

constexpr auto kHealthTimeout = std::chrono::seconds(1);
constexpr auto kPageTimeout = std::chrono::milliseconds(1500);
constexpr std::size_t kProbeBodyLimit = 1u << 20;

// Every step and every whole exchange within 1.5 s; no waiting for a network to appear.
http::ClientOptions probeClientOptions() {
    http::ClientOptions options;
    options.profile =
        http::SessionProfile{std::chrono::milliseconds(1500), std::chrono::milliseconds(1500), false};
    return options;
}

bool isSuccessOrRedirect(int status) {
    return status >= 200 && status <= 399;
}

// An IPv6 literal goes into a URL in brackets; every other host as stored.
std::string hostForURL(const std::string& host) {
    in6_addr addr{};
    if (inet_pton(AF_INET6, host.c_str(), &addr) == 1) return "[" + host + "]";
    return host;
}

// "?token=..." with the value percent-encoded as a query component.
std::string tokenQuery(const std::optional<std::string>& token) {
    if (!token) return {};
    return "?token=" + percentEncodeQueryComponent(*token);
}

const ZorvAIProviderConnection::AuthStyle& hermesAuthStyle() {
    static const auto style = ZorvAIProviderConnection::AuthStyle::header("X-Hermes-Session-Token");
    return style;
}

}  // namespace

ZorvAIDiscovery::ZorvAIDiscovery(Executor executor, ZorvAIEndpoint endpoint,
                                 std::shared_ptr<ZorvAIEndpointTokenStoring> tokenStore)
    : ZorvAIDiscovery(std::make_shared<http::HttpClient>(std::move(executor), probeClientOptions()),
                      processEnvironment(), paths::home(), CandidatePorts::defaults(), &defaultIsProcessAlive,
                      std::move(endpoint), std::move(tokenStore)) {}

ZorvAIDiscovery::ZorvAIDiscovery(std::shared_ptr<http::HttpClient> session, Environment environment,
                                 std::filesystem::path homeDirectory, CandidatePorts candidatePorts,
                                 ProcessAliveCheck isProcessAlive, ZorvAIEndpoint endpoint,
                                 std::shared_ptr<ZorvAIEndpointTokenStoring> tokenStore)
    : session_(std::move(session)),
      environment_(std::move(environment)),
      homeDirectory_(std::move(homeDirectory)),
      candidatePorts_(std::move(candidatePorts)),
      isProcessAlive_(std::move(isProcessAlive)),
      endpoint_(std::move(endpoint)),
      tokenStore_(std::move(tokenStore)) {
    if (!endpoint_.isLocalDefault) {
        candidatePorts_.claw = {endpoint_.clawPort};
        candidatePorts_.hermes = endpoint_.hermesPort;
    }
}

bool ZorvAIDiscovery::defaultIsProcessAlive(std::int32_t pid) {
    if (::kill(pid, 0) == 0) return true;
    return errno == EPERM;
}

ZorvAIDiscovery::Environment ZorvAIDiscovery::processEnvironment() {
    Environment env;
    for (char** e = environ; e && *e; ++e) {
        std::string_view entry(*e);
        const auto eq = entry.find('=');
        if (eq == std::string_view::npos) continue;
        env.emplace(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
    }
    return env;
}

std::optional<std::string> ZorvAIDiscovery::environmentValue(const std::string& name) const {
    auto it = environment_.find(name);
    if (it == environment_.end() || it->second.empty()) return std::nullopt;
    return it->second;
}

// MARK: - detect

namespace {
struct HermesSlot {
    std::optional<ZorvAIProviderConnection> result;
};

Task<void> runHermesDetection(std::shared_ptr<ZorvAIDiscovery> self, std::shared_ptr<HermesSlot> slot,
                              std::shared_ptr<AsyncLatch> done) {
    try {
        slot->result = co_await self->detectHermes();
    } catch (const std::exception& e) {
        discoveryLog().error("Hermes detection failed: {}", pub(e.what()));
    }
    done->open();
}
}  // namespace

Task<std::vector<ZorvAIProviderConnection>> ZorvAIDiscovery::detect() {
    auto self = shared_from_this();
    auto slot = std::make_shared<HermesSlot>();
    auto done = std::make_shared<AsyncLatch>(session_->executor());
    spawnDetached(session_->executor(), runHermesDetection(self, slot, done), "hermes detection");
    auto claw = co_await self->detectClaw();
    co_await done->wait();
    std::vector<ZorvAIProviderConnection> out;
    if (claw) out.push_back(std::move(*claw));
    if (slot->result) out.push_back(std::move(*slot->result));
    co_return out;
}

Task<std::optional<ZorvAIProviderConnection>> ZorvAIDiscovery::detectClaw() {
    if (endpoint_.isLocalDefault) return detectClawLocal();
    return detectClawRemote();
}

Task<std::optional<ZorvAIProviderConnection>> ZorvAIDiscovery::detectHermes() {
    auto self = shared_from_this();
    if (!self->endpoint_.isLocalDefault) co_return co_await self->detectHermesRemote();
    if (auto dashboard = co_await self->detectHermesDashboard()) co_return dashboard;
    co_return self->detectHermesGateway();
}

// MARK: - OpenClaw

std::optional<std::string> ZorvAIDiscovery::resolveClawToken(const ClawConfig& config) const {
    if (auto env = environmentValue("OPENCLAW_GATEWAY_TOKEN")) return env;
    return config.token;
}

std::optional<std::string> ZorvAIDiscovery::readClawToken() const {
    return resolveClawToken(readClawConfig());
}

ZorvAIDiscovery::ClawConfig ZorvAIDiscovery::readClawConfig() const {
    auto candidates = clawConfigCandidates();
    return candidates.empty() ? ClawConfig{} : candidates.front().config;
}

std::vector<ZorvAIDiscovery::ClawConfigCandidate> ZorvAIDiscovery::clawConfigCandidates() const {
    std::vector<ClawConfigCandidate> out;
    if (auto c = readClawConfigFile(".openclaw/openclaw.json"))
        out.push_back({*c, candidatePorts_.openClawFileDefault});
    if (auto c = readClawConfigFile(".kimi_openclaw/openclaw.json"))
        out.push_back({*c, candidatePorts_.kimiFileDefault});
    if (out.empty())
        for (auto port : candidatePorts_.claw) out.push_back({ClawConfig{}, port});
    return out;
}

namespace {
// An OpenClaw gateway: its web interface at base/ with the token in the fragment, its feed at wsBase/.
std::optional<ZorvAIProviderConnection> makeClawConnection(const std::string& base, const std::string& wsBase,
                                                           const std::optional<std::string>& token) {
    std::string web = base + "/";
    if (token) web += "#token=" + percentEncodeFragmentValue(*token);
    auto webURL = ZorvAIURL::parse(web);
    if (!webURL) return std::nullopt;
    return ZorvAIProviderConnection(ZorvAIProvider::claw, std::move(*webURL), token,
                                    ZorvAIProviderConnection::AuthStyle::urlFragment("token"),
                                    ZorvAIURL::parse(wsBase + "/"), std::nullopt, true, std::nullopt);
}
}  // namespace

std::optional<ZorvAIProviderConnection> ZorvAIDiscovery::makeLocalClawConnection(
    std::int64_t port, const std::optional<std::string>& token) const {
    return makeClawConnection("http://127.0.0.1:" + std::to_string(port),
                              "ws://127.0.0.1:" + std::to_string(port), token);
}

Task<std::optional<ZorvAIProviderConnection>> ZorvAIDiscovery::detectClawLocal() {
    auto self = shared_from_this();
    for (const auto& candidate : self->clawConfigCandidates()) {
        std::vector<std::int64_t> ports;
        if (candidate.config.portHint) ports.push_back(*candidate.config.portHint);
        if (!candidate.config.portHint || *candidate.config.portHint != candidate.defaultPort)
            ports.push_back(candidate.defaultPort);
        for (auto port : ports) {
            if (co_await self->probeReachable("http://127.0.0.1:" + std::to_string(port) + "/healthz"))
                co_return self->makeLocalClawConnection(port, self->resolveClawToken(candidate.config));
        }
    }
    co_return std::nullopt;
}

Task<std::optional<ZorvAIProviderConnection>> ZorvAIDiscovery::detectClawRemote() {
    auto self = shared_from_this();
    const std::string base = self->endpointBase(self->endpoint_.clawPort);
    if (!co_await self->probeReachable(base + "/healthz")) co_return std::nullopt;
    std::optional<std::string> token;
    if (self->tokenStore_)
        token = co_await self->tokenStore_->token(self->endpoint_.id, ZorvAIProvider::claw);
    co_return makeClawConnection(base, self->endpointWebsocketBase(self->endpoint_.clawPort), token);
}

// MARK: - Hermes

std::optional<std::string> ZorvAIDiscovery::readHermesToken(std::string_view page) const {
    if (auto env = environmentValue("HERMES_SESSION_TOKEN")) return env;
    return findHermesSessionToken(page);
}

Task<std::optional<ZorvAIProviderConnection>> ZorvAIDiscovery::detectHermesDashboard() {
    auto self = shared_from_this();
    const std::int64_t port = self->candidatePorts_.hermes;
    const std::string base = "127.0.0.1:" + std::to_string(port);
    auto webURL = ZorvAIURL::parse("http://" + base + "/");
    if (!webURL) co_return std::nullopt;

    http::Request request;
    request.url = webURL->location();
    request.timeout = kPageTimeout;
    request.maxResponseBytes = kMaxPageBytes;
    request.headers.emplace_back("Accept", "text/html,application/xhtml+xml");
    auto response = co_await self->session_->send(std::move(request));
    if (!response) {
        if (response.error().kind == http::ErrorKind::responseTooLarge)
            discoveryLog().notice("Hermes dashboard page is larger than {} bytes: ignored", pub(kMaxPageBytes));
        co_return std::nullopt;
    }
    if (response->status < 200 || response->status > 299) co_return std::nullopt;
    if (!isValidUtf8(response->body)) {
        discoveryLog().notice("Hermes dashboard page is not UTF-8 text: ignored");
        co_return std::nullopt;
    }
    auto token = self->readHermesToken(response->body);
    if (!token) co_return std::nullopt;
    co_return ZorvAIProviderConnection(ZorvAIProvider::hermes, std::move(*webURL), token, hermesAuthStyle(),
                                       ZorvAIURL::parse("ws://" + base + "/api/events" + tokenQuery(token)),
                                       std::nullopt, true,
                                       ZorvAIURL::parse("ws://" + base + "/api/ws" + tokenQuery(token)));
}

std::optional<ZorvAIProviderConnection> ZorvAIDiscovery::detectHermesGateway() const {
    const auto path = homeDirectory_ / ".hermes/gateway_state.json";
    auto text = readWholeFile(path, kMaxConfigFileBytes);
    if (!text) {
        if (text.error().code != ENOENT)
            discoveryLog().notice("Hermes gateway state unreadable: {}", text.error().description);
        return std::nullopt;
    }
    auto doc = wire::JsonDocument::parse(*text);
    if (!doc || !doc->root().isObject()) {
        discoveryLog().notice("Hermes gateway state is not a JSON object: ignored");
        return std::nullopt;
    }
    const auto root = doc->root();
    auto state = root.find("gateway_state");
    if (!state || !state->isString() || state->stringValue() != "running") return std::nullopt;
    auto pidValue = root.find("pid");
    if (!pidValue || !pidValue->isNumber()) return std::nullopt;
    const double pid = pidValue->doubleValue();
    if (!(pid >= 1 && pid <= 2147483647.0)) return std::nullopt;
    if (!isProcessAlive_ || !isProcessAlive_(static_cast<std::int32_t>(pid))) return std::nullopt;

    auto token = environmentValue("HERMES_SESSION_TOKEN");
    const std::string base = "127.0.0.1:" + std::to_string(candidatePorts_.hermes);
    auto webURL = ZorvAIURL::parse("http://" + base + "/");
    if (!webURL) return std::nullopt;
    std::optional<ZorvAIURL> events;
    if (token) events = ZorvAIURL::parse("ws://" + base + "/api/events" + tokenQuery(token));
    return ZorvAIProviderConnection(ZorvAIProvider::hermes, std::move(*webURL), token, hermesAuthStyle(),
                                    std::move(events), std::nullopt, false, std::nullopt);
}

Task<std::optional<ZorvAIProviderConnection>> ZorvAIDiscovery::detectHermesRemote() {
    auto self = shared_from_this();
    auto webURL = ZorvAIURL::parse(self->endpointBase(self->endpoint_.hermesPort) + "/");
    if (!webURL) co_return std::nullopt;
    if (!co_await self->probeReachable(webURL->text())) co_return std::nullopt;
    std::optional<std::string> token;
    if (self->tokenStore_)
        token = co_await self->tokenStore_->token(self->endpoint_.id, ZorvAIProvider::hermes);
    auto events = ZorvAIURL::parse(self->endpointWebsocketBase(self->endpoint_.hermesPort) + "/api/events" +
                                   tokenQuery(token));
    co_return ZorvAIProviderConnection(ZorvAIProvider::hermes, std::move(*webURL), token, hermesAuthStyle(),
                                       std::move(events), std::nullopt, true, std::nullopt);
}

// MARK: - Shared steps

std::string ZorvAIDiscovery::endpointBase(std::int64_t port) const {
    return std::string(enumName(endpoint_.scheme)) + "://" + hostForURL(endpoint_.host) + ":" +
           std::to_string(port);
}

std::string ZorvAIDiscovery::endpointWebsocketBase(std::int64_t port) const {
    return endpoint_.websocketScheme() + "://" + hostForURL(endpoint_.host) + ":" + std::to_string(port);
}

Task<bool> ZorvAIDiscovery::probeReachable(std::string url) {
    auto self = shared_from_this();
    auto parsed = http::Url::parse(url);
    if (!parsed) co_return false;
    http::Request request;
    request.url = std::move(*parsed);
    request.timeout = kHealthTimeout;
    request.maxResponseBytes = kProbeBodyLimit;
    auto response = co_await self->session_->send(std::move(request));
    if (!response) co_return false;
    co_return isSuccessOrRedirect(response->status);
}

}  // namespace zorv
