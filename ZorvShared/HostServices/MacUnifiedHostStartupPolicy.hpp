#pragma once
// What the host does with its hosting switch and its runtime when the account's availability
// changes: keep hosting on or turn it off, and whether to bootstrap the runtime. Plain values.

namespace zorv {

enum class MacUnifiedHostAccountEvent {
    clientAccountUnavailableDuringBootstrap,
    clientSignedIn,
    explicitSignOut
};

struct MacUnifiedHostStartupDecision {
    // False turns hosting off; true only leaves it as it is (a decision never turns hosting on).
    bool keepHostEnabled = false;
    bool bootstrapHostRuntime = false;
    bool operator==(const MacUnifiedHostStartupDecision&) const = default;
};

struct MacUnifiedHostStartupPolicy {
    static MacUnifiedHostStartupDecision decision(MacUnifiedHostAccountEvent event);
};

}  // namespace zorv
