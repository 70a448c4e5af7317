#pragma once
// NativeLifecycleHooks: which of the client app's lifecycle events pull the vault (launch, return to
// the foreground, a remote-change push). iCloud sync is offered only when all three are wired.

namespace zorv {

struct NativeLifecycleHooks {
    bool launchPull = false;
    bool resumePull = false;
    bool remoteChangePull = false;

    static NativeLifecycleHooks none() { return {}; }
    bool supportsAppleNativeSync() const { return launchPull && resumePull && remoteChangePull; }
    bool operator==(const NativeLifecycleHooks&) const = default;
};

}  // namespace zorv
