#pragma once
// What went wrong with a connection and what to do about it, as the recovery panel shows it. The
// backend client's connection recovery message has the same four fields; `from` adapts it.

#include <string>

namespace zorv {

struct RecoveryPanelMessage {
    std::string title;
    std::string detail;
    std::string recoveryAction;
    std::string normalizedFallbackAction = "Retry connection";

    // The recovery action without surrounding white space and line breaks; the fallback action when
    // nothing is left.
    std::string displayedRecoveryAction() const;

    template <class Message>
    static RecoveryPanelMessage from(const Message& m) {
        return {m.title, m.detail, m.recoveryAction, m.normalizedFallbackAction};
    }
};

}  // namespace zorv
