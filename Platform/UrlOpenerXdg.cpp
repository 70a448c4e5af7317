#include "Platform/ChildProcess.hpp"
#include "Platform/Logger.hpp"
#include "Platform/UrlOpener.hpp"

namespace zorv {
namespace {

class XdgUrlOpener final : public UrlOpener {
public:
    bool open(const std::string& url) override {
        // A link that starts with "-" would read as an option of the opener.
        if (url.empty() || url.front() == '-') return false;
        // Nobody waits for the opener: it is reaped when it ends.
        if (auto started = startDetachedChild({.program = "xdg-open", .arguments = {url}}); !started.ok()) {
            log_.error("could not start xdg-open");
            return false;
        }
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
