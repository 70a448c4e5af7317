#include "Zorv_Host/AI/ZorvAIProviderLauncher.hpp"

#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <thread>

#include "Platform/ChildProcess.hpp"
#include "Platform/Files.hpp"
#include "Platform/Logger.hpp"
#include "ZorvShared/API/HttpClient.hpp"

namespace zorv {

namespace {

const Logger& providerLauncherLog() {
    static const Logger logger("com.zorv.remote.client", "ai.launcher");
    return logger;
}

bool isExecutableFile(const std::filesystem::path& p) {
    std::error_code ec;
    return std::filesystem::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0;
}

}  // namespace

struct ZorvAIProviderLauncher::Shared {
    Options options;
    std::shared_ptr<http::HttpClient> client;
    std::vector<pid_t> children;
    bool stopped = false;

    std::filesystem::path home() const {
        return options.homeDirectory.empty() ? paths::home() : options.homeDirectory;
    }
    std::filesystem::path logFile() const { return home() / ".hermes" / "dashboard.log"; }

    std::optional<std::filesystem::path> hermesCLIPath() const {
        std::vector<std::filesystem::path> candidates = options.toolCandidates;
        if (candidates.empty())
            candidates = {home() / ".local/bin/hermes", "/opt/homebrew/bin/hermes", "/usr/local/bin/hermes"};
        for (const auto& c : candidates)
            if (isExecutableFile(c)) return c;
        return std::nullopt;
    }

    // Something answers HTTP on the port. A refused or lost connection and a time-out mean nothing
    // listens (yet); any other failure means a listener that did not answer usable HTTP.
    Task<bool> loopbackPortResponds(std::int64_t port) {
        auto url = http::Url::parse("http://127.0.0.1:" + std::to_string(port) + "/");
        if (!url) co_return false;
        http::Request request;
        request.url = std::move(*url);
        request.timeout = options.probeTimeout;
        request.maxResponseBytes = 64u << 10;
        auto response = co_await client->send(std::move(request));
        if (response) co_return true;
        switch (response.error().kind) {
            case http::ErrorKind::cannotConnect:
            case http::ErrorKind::connectionLost:
            case http::ErrorKind::timedOut:
            case http::ErrorKind::cancelled:
            case http::ErrorKind::invalidRequest:
                co_return false;
            case http::ErrorKind::tls:
            case http::ErrorKind::notHttp:
            case http::ErrorKind::responseTooLarge:
            case http::ErrorKind::tooManyRedirects:
            case http::ErrorKind::insecureRedirect:
                co_return true;
        }
        co_return false;
    }

    std::optional<pid_t> spawnDashboard(const std::filesystem::path& tool, std::string& error) {
        const auto log = logFile();
        std::error_code ec;
        std::filesystem::create_directories(log.parent_path(), ec);
        // A session of its own (no terminal hang-up reaches it).
        auto started = startChild({
            .program = tool.string(),
            .arguments = {"dashboard"},
            .environment = options.environment,
            .environmentChanges = {"HERMES_DASHBOARD_TUI=1"},
            .streams = ChildSpec::Streams::logged,
            .logFile = log,
            .group = ChildSpec::Group::ownSession,
        });
        if (!started.ok()) {
            error = started.error();
            return std::nullopt;
        }
        children.push_back(*started);
        return *started;
    }

    void reapFinished() {
        std::erase_if(children, [](pid_t pid) {
            int status = 0;
            const pid_t r = ::waitpid(pid, &status, WNOHANG);
            return r == pid || (r < 0 && errno == ECHILD);
        });
    }

    void stopAll() {
        for (pid_t pid : children) ::kill(pid, SIGTERM);
        // Each dashboard gets the grace period to finish; then it is killed. Reaping is what makes
        // the process really go away (no zombie left behind).
        const auto deadline = std::chrono::steady_clock::now() + options.stopGracePeriod;
        while (!children.empty() && std::chrono::steady_clock::now() < deadline) {
            reapFinished();
            if (!children.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        for (pid_t pid : children) {
            ::kill(pid, SIGKILL);
            int status = 0;
            ::waitpid(pid, &status, 0);
        }
        children.clear();
    }
};

ZorvAIProviderLauncher::ZorvAIProviderLauncher(Executor executor, Options options)
    : shared_(std::make_shared<Shared>()) {
    shared_->options = std::move(options);
    if (!shared_->options.clock) shared_->options.clock = std::make_shared<SystemClock>();
    http::ClientOptions clientOptions;
    clientOptions.profile =
        http::SessionProfile{shared_->options.probeTimeout, shared_->options.probeTimeout, false};
    shared_->client = std::make_shared<http::HttpClient>(std::move(executor), std::move(clientOptions));
}

ZorvAIProviderLauncher::~ZorvAIProviderLauncher() {
    shared_->stopped = true;
    shared_->stopAll();
}

std::filesystem::path ZorvAIProviderLauncher::logFile() const {
    return shared_->logFile();
}

void ZorvAIProviderLauncher::stopLaunchedDashboards() {
    shared_->stopAll();
}

std::vector<pid_t> ZorvAIProviderLauncher::launchedProcesses() {
    shared_->reapFinished();
    return shared_->children;
}

Task<bool> ZorvAIProviderLauncher::launchHermesDashboard(Duration timeout) {
    auto s = shared_;
    const auto port = s->options.dashboardPort;
    if (co_await s->loopbackPortResponds(port)) co_return true;
    if (s->stopped) co_return false;

    s->reapFinished();
    auto tool = s->hermesCLIPath();
    if (!tool) {
        providerLauncherLog().error("hermes CLI not found \xE2\x80\x94 cannot launch dashboard");
        co_return false;
    }
    std::string error;
    if (!s->spawnDashboard(*tool, error)) {
        providerLauncherLog().error("failed to spawn hermes dashboard: {}", pub(error));
        co_return false;
    }
    providerLauncherLog().info("launching hermes dashboard\xE2\x80\xA6");

    auto& clock = *s->options.clock;
    const auto deadline = clock.monotonic() + timeout;
    for (;;) {
        if (clock.monotonic() >= deadline) {
            providerLauncherLog().error("hermes dashboard did not come up within the timeout");
            co_return false;
        }
        (void)co_await clock.sleep(s->options.pollInterval);
        if (s->stopped) co_return false;
        if (co_await s->loopbackPortResponds(port)) {
            providerLauncherLog().info("hermes dashboard is up");
            co_return true;
        }
        if (s->stopped) co_return false;
    }
}

}  // namespace zorv
