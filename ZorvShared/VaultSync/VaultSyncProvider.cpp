#include "ZorvShared/VaultSync/VaultSyncProvider.hpp"

namespace zorv {

VaultSyncProvider::~VaultSyncProvider() = default;

Task<Result<void, VaultSyncError>> NullSyncProvider::start() { co_return Result<void, VaultSyncError>(); }

Task<void> NullSyncProvider::stop() { co_return; }

Task<Result<std::string, VaultSyncError>> NullSyncProvider::push(SyncEnvelope) { co_return std::string(); }

Task<Result<std::optional<RemoteSnapshot>, VaultSyncError>> NullSyncProvider::fetch() {
    co_return std::optional<RemoteSnapshot>();
}

}  // namespace zorv
