#pragma once
// HostShellLink: the views' way to the host's models, which live on the runtime's executor. It
// posts the views' commands to the shell bridge there, and carries the bridge's published states
// to the UI thread. A copyable handle; UI thread (its work runs on the executor).

#include <functional>
#include <memory>

#include <QObject>

#include "Platform/Executor.hpp"
#include "Zorv_Host/App/HostShellBridge.hpp"

namespace zorv {

class HostShellLink {
public:
    HostShellLink() = default;
    HostShellLink(Executor executor, std::weak_ptr<HostShellBridge> bridge)
        : executor_(std::move(executor)), bridge_(std::move(bridge)), valid_(true) {}

    bool valid() const { return valid_; }
    const Executor& executor() const { return executor_; }

    void send(HostShellCommand command) const;

    // Opens an e-mail sign-in over the current runtime's account: the flow is made on the executor
    // and handed to `ready` on the UI thread (not at all while hosting is off, or once `context` is
    // gone). `closeSheet` is called on the UI thread, once, when the sheet must close; when the account
    // is then signed in the runtime starts hosting, also once.
    void openEmailSignIn(QObject* context, std::function<void(std::shared_ptr<EmailSignInFlow>)> ready,
                         std::function<void()> closeSheet) const;

    // A publish callback for the bridge that hands each state to `apply` on the UI thread while
    // `context` lives.
    static HostShellBridge::Publish publishTo(QObject* context, std::function<void(HostShellState)> apply);

private:
    Executor executor_;
    std::weak_ptr<HostShellBridge> bridge_;
    bool valid_ = false;
};

}  // namespace zorv
