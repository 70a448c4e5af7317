#pragma once
// VaultSyncProvider: where the account's one current sync envelope is kept (the CloudKit private
// database, the Google Drive application-data space, or nowhere).
//
// The contract the sync service relies on:
// - start() is called once on a new provider before the service's first fetch(). Its failure is
//   shown, but the provider stays in force: fetch() and push() still answer (and fail when they
//   cannot work) after a failed or missing start().
// - stop() is called before the provider is replaced or sync is turned off; nothing is called after.
// - push() stores every field of the envelope as the account's one current snapshot and returns the
//   revision of what it stored; a later fetch() on any device gives every field back.
// - fetch() gives the current snapshot with its revision, or nothing when the account holds none
//   (not an error). Transport, account and format failures are errors, and distinct ones.
// - A provider never opens, checks or changes the sealed vault bytes.
//
// Owned by the sync service and used on its executor; operations are coroutines.

#include <optional>
#include <string>

#include "Platform/Executor.hpp"
#include "Platform/Result.hpp"
#include "ZorvShared/VaultSync/SyncEnvelope.hpp"
#include "ZorvShared/VaultSync/VaultSyncError.hpp"

namespace zorv {

class VaultSyncProvider {
public:
    virtual ~VaultSyncProvider();
    virtual Task<Result<void, VaultSyncError>> start() = 0;
    virtual Task<void> stop() = 0;
    virtual Task<Result<std::string, VaultSyncError>> push(SyncEnvelope envelope) = 0;
    virtual Task<Result<std::optional<RemoteSnapshot>, VaultSyncError>> fetch() = 0;
};

// Stores nothing: in force whenever no real provider is.
class NullSyncProvider final : public VaultSyncProvider {
public:
    Task<Result<void, VaultSyncError>> start() override;
    Task<void> stop() override;
    // Discards the envelope; the revision is empty.
    Task<Result<std::string, VaultSyncError>> push(SyncEnvelope envelope) override;
    Task<Result<std::optional<RemoteSnapshot>, VaultSyncError>> fetch() override;
};

}  // namespace zorv
