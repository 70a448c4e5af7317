// A small program the application-shell tests start as a child process: it arms crash reporting
// and then ends the way it is told (in order, on SIGTERM, by an uncaught exception or a fatal
// signal), or takes part in the single-instance hand-over. What it logs goes to its stdout.
//
//   zorv_app_shell_child crash <config dir> <launch|quit|sigterm|throw|segv> [consent]
//   zorv_app_shell_child instance <runtime dir>

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <string>

#include "Platform/Logger.hpp"
#include "Platform/SingleInstance.hpp"
#include "Platform/TerminationSignals.hpp"
#include "Platform/UserDefaults.hpp"
#include "Zorv_Host/App/CrashReporting.hpp"

namespace {

void say(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

int crash(const std::string& folder, const std::string& mode, bool consent) {
    zorv::Logger::setSinkForTesting([](const zorv::LogRecord& r) {
        if (r.category == "crash-reporting") say("LOG " + r.message + "\nEND");
    });
    auto defaults = zorv::UserDefaults::openFile(folder + "/defaults.json");
    defaults->set(zorv::CrashReporting::kEnabledKey, consent);
    zorv::AppBundleInfo bundle;
    bundle.values.emplace("ZorvBuildCommitSHA", std::string("abc1234def"));
    zorv::CrashReportingEnvironment env{defaults.get(), folder + "/last-crash.txt", &bundle};
    if (!zorv::CrashReporting::install(env)) say("no crash file");
    say("installed");
    if (mode == "launch" || mode == "quit") {
        zorv::CrashReporting::markCleanExit(*defaults);
    } else if (mode == "sigterm") {
        const int fd = zorv::TerminationSignals::install();
        say("ready");
        pollfd pfd{fd, POLLIN, 0};
        while (::poll(&pfd, 1, 20000) < 0) {
        }
        if (!zorv::TerminationSignals::drain()) return 3;
        zorv::CrashReporting::markCleanExit(*defaults);
    } else if (mode == "throw") {
        throw std::runtime_error("disk on fire");
    } else if (mode == "segv") {
        ::raise(SIGSEGV);
    } else {
        return 2;
    }
    zorv::Logger::setSinkForTesting({});
    return 0;
}

int instance(const std::string& folder) {
    auto single = zorv::SingleInstance::acquire(folder, "zorv-host", "open-settings");
    switch (single->role()) {
        case zorv::SingleInstance::Role::secondary:
            say("secondary");
            return 0;
        case zorv::SingleInstance::Role::failed:
            say("failed");
            return 1;
        case zorv::SingleInstance::Role::unsafeFolder:
            say("unsafe-folder");
            return 3;
        case zorv::SingleInstance::Role::primary:
            break;
    }
    say("primary");
    pollfd pfd{single->listenFd(), POLLIN, 0};
    if (::poll(&pfd, 1, 20000) <= 0) return 4;
    for (const auto& request : single->acceptRequests()) say("request " + request);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 4 && std::string(argv[1]) == "crash")
        return crash(argv[2], argv[3], argc >= 5 && std::string(argv[4]) == "consent");
    if (argc == 3 && std::string(argv[1]) == "instance") return instance(argv[2]);
    return 2;
}
