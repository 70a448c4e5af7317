#pragma once
// UrlOpener: hands a link to the desktop's default handler (a web page opens in the browser).
// The desktop backend runs "xdg-open" with the link as its one argument (no shell) and does not
// wait for it; the outcome is not examined. Any thread.

#include <memory>
#include <string>

namespace zorv {

class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    // False when the handler could not be started.
    virtual bool open(const std::string& url) = 0;
};

std::shared_ptr<UrlOpener> makeXdgUrlOpener();

}  // namespace zorv
