#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>

#include <thread>

#include "Platform/Logger.hpp"
#include "Platform/UrlOpener.hpp"

extern char** environ;

namespace zorv {
namespace {

class XdgUrlOpener final : public UrlOpener {
public:
    bool open(const std::string& url) override {
        // A link that starts with "-" would read as an option of the opener.
        if (url.empty() || url.front() == '-') return false;
        std::string program = "xdg-open";
        std::string argument = url;
        char* argv[] = {program.data(), argument.data(), nullptr};
        pid_t pid = 0;
        if (posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) {
            log_.error("could not start xdg-open");
            return false;
        }
        // Reap the opener without waiting for it here.
        std::thread([pid] {
            int status = 0;
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
        return true;
    }

private:
    const Logger log_{"com.zorv.remote.host", "url-opener"};
};

}  // namespace

std::shared_ptr<UrlOpener> makeXdgUrlOpener() {
    return std::make_shared<XdgUrlOpener>();
}

}  // namespace zorv
