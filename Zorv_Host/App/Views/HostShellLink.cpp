#include "Zorv_Host/App/Views/HostShellLink.hpp"

#include <boost/asio/post.hpp>

#include <QPointer>

#include "ZorvShared/Account/EmailSignInFlow.hpp"
#include "ZorvShared/DesignSystem/Views/UiThread.hpp"
#include "Zorv_Host/App/ZorvHostSettingsPages.hpp"

namespace zorv {

void HostShellLink::send(HostShellCommand command) const {
    if (!valid()) return;
    boost::asio::post(executor_, [bridge = bridge_, command] {
        if (auto b = bridge.lock()) b->perform(command);
    });
}

void HostShellLink::openEmailSignIn(QObject* context, std::function<void(std::shared_ptr<EmailSignInFlow>)> ready,
                                    std::function<void()> closeSheet) const {
    if (!valid()) return;
    QPointer<QObject> guard(context);
    boost::asio::post(executor_, [bridge = bridge_, guard, ready = std::move(ready), closeSheet = std::move(closeSheet)] {
        auto b = bridge.lock();
        if (!b) return;
        auto latch = std::make_shared<EmailSignInSheetLatch>();
        std::weak_ptr<HostShellBridge> weakBridge = b;
        auto flow = b->makeEmailSignInFlow([weakBridge, latch, guard, closeSheet] {
            auto owner = weakBridge.lock();
            const bool signedIn = owner && owner->state().accountState.signedIn() != nullptr;
            const auto decision = latch->finish(signedIn);
            if (decision.startHost && owner) owner->perform({HostShellCommand::Kind::startAfterSignIn, false});
            if (decision.closeSheet) onUiThread(guard, closeSheet);
        });
        if (!flow) return;
        onUiThread(guard, [ready, flow] { ready(flow); });
    });
}

HostShellBridge::Publish HostShellLink::publishTo(QObject* context, std::function<void(HostShellState)> apply) {
    QPointer<QObject> guard(context);
    return [guard, apply = std::move(apply)](HostShellState state) {
        onUiThread(guard, [apply, state = std::move(state)]() mutable { apply(std::move(state)); });
    };
}

}  // namespace zorv
