#pragma once
// AgentHostRun: the set-up of an end-to-end program whose scenarios run in turn on one run with an
// AI agent: EndToEndRun's dev backend, host and browser, and a fake OpenClaw agent on loopback,
// served on a thread of its own, that the host finds through the configuration in its home. Made
// once for the whole program; its scenarios reach the agent through onAgent. Free of GoogleTest.

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "support/agent/FakeAgentServer.hpp"
#include "support/e2e/HostEndToEnd.hpp"

namespace zorv::testing::e2e {

struct AgentHostRun : EndToEndRun {
    AgentHostRun(std::string accountEmail, const std::string& code)
        : EndToEndRun(code), email(std::move(accountEmail)) {}
    // The browser and the host go before the agent they reach.
    ~AgentHostRun() {
        page.onError = nullptr;
        chromium.reset();
        host.reset();
        agentIo.stop();
        if (agentThread.joinable()) agentThread.join();
        agent.reset();
    }
    AgentHostRun(const AgentHostRun&) = delete;
    AgentHostRun& operator=(const AgentHostRun&) = delete;

    // The dev backend and the agent, which sends `feed` on every socket opened to it.
    bool startBackendAndAgent(FakeAgentServer::Feed feed = {}) {
        if (const auto error = backend.start(); !error.empty())
            return fail("the dev backend did not start: " + error);
        agent = std::make_unique<FakeAgentServer>(agentIo.get_executor(), FakeAgentServer::Kind::openClaw);
        agent->setFeed(std::move(feed));
        std::filesystem::create_directories(home.path / ".openclaw");
        std::ofstream(home.path / ".openclaw" / "openclaw.json")
            << R"({"gateway":{"port":)" << agent->port() << R"(,"auth":{"token":"e2e-agent-token"}}})";
        agentThread = std::thread([this] {
            auto guard = boost::asio::make_work_guard(agentIo);
            agentIo.run();
        });
        return true;
    }
    // The host signed in (EndToEndRun::startHost says what the arguments mean).
    bool launchHost(const std::string& program, std::vector<std::string> arguments, bool withLog = false,
                    std::vector<std::pair<std::string, std::string>> environment = {}) {
        if (auto failed = startHost(program, email, std::move(arguments), withLog, std::move(environment)))
            return fail(std::move(*failed));
        return true;
    }
    // The browser on the web client, signed in and seeing the host online (again, after a scenario
    // dropped it).
    bool openBrowser(std::chrono::seconds limit) {
        if (auto failed = EndToEndRun::openBrowser(email, limit)) return fail(std::move(*failed));
        return true;
    }
    // Why the run cannot happen here, or nothing.
    static std::optional<std::string> unavailable() { return endToEndUnavailable(); }
    bool fail(std::string why) {
        failure = std::move(why);
        return false;
    }
    std::string pageLog() { return EndToEndRun::pageLog(40); }

    // Opens a headless session of the given type and waits up to connectLimit for its data channel.
    bool startHeadless(const std::string& type) {
        return page.evaluate("(async () => { zorvClient.start(" + nlohmann::json(hostId).dump() +
                             ", 0, 0, 0, " + nlohmann::json(type).dump() +
                             "); return await zorvClient.connected(" + std::to_string(connectLimit.count()) +
                             "); })()") == true;
    }

    // Runs work on the agent's thread and gives its result.
    template <class F>
    auto onAgent(F work) {
        std::packaged_task<decltype(work())()> task(std::move(work));
        auto result = task.get_future();
        boost::asio::post(agentIo, [&task] { task(); });
        return result.get();
    }
    // What the agent sends on each socket opened from now on.
    void setAgentFeed(FakeAgentServer::Feed feed) {
        onAgent([&] { agent->setFeed(std::move(feed)); });
    }

    std::string email;
    boost::asio::io_context agentIo;
    std::unique_ptr<FakeAgentServer> agent;
    std::thread agentThread;
    std::string failure;                                                // why the run could not be made
    std::chrono::milliseconds connectLimit = std::chrono::seconds(40);  // a session's data channel
};

}  // namespace zorv::testing::e2e
