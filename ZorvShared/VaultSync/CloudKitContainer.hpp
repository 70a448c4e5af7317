#pragma once
// CloudKitContainer: what the CloudKit sync provider uses of an iCloud container: the account's
// status and the private database's default zone (records by name, saved whole with their asset
// files, and query subscriptions that announce saves to the user's other devices). Errors carry
// CloudKit's own codes (CloudKitErrorCode).
//
// There is no CloudKit service on Linux: LocalCloudKitContainer implements this over one SQLite file
// per user. Owned by the provider that uses it, on that provider's executor.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <variant>

#include "Platform/Executor.hpp"
#include "Platform/Result.hpp"
#include "ZorvShared/VaultSync/VaultSyncError.hpp"

namespace zorv {

enum class CloudKitAccountStatus { couldNotDetermine, available, restricted, noAccount, temporarilyUnavailable };

// Bytes stored in the record itself (small values such as a salt).
struct CloudKitBytes {
    std::string bytes;
    bool operator==(const CloudKitBytes&) const = default;
};

// A file uploaded beside the record. On save: the local file to upload. On fetch: a local copy of
// the uploaded file, owned by the container (valid until the next fetch of the record).
struct CloudKitAsset {
    std::filesystem::path fileURL;
    bool operator==(const CloudKitAsset&) const = default;
};

using CloudKitValue = std::variant<std::int64_t, double, std::string, std::chrono::system_clock::time_point,
                                   CloudKitBytes, CloudKitAsset>;

struct CloudKitRecord {
    std::string recordType;
    std::string recordName;
    // A field set to no value is simply absent: saving the record removes it on the server.
    std::map<std::string, CloudKitValue> fields;
    std::optional<std::string> changeTag;                                     // given by the server
    std::optional<std::chrono::system_clock::time_point> modificationDate;    // given by the server

    template <class T>
    const T* field(const std::string& key) const {
        auto it = fields.find(key);
        return it == fields.end() ? nullptr : std::get_if<T>(&it->second);
    }
};

struct CloudKitQuerySubscription {
    std::string subscriptionID;
    std::string recordType;
    // The predicate is always true: every record of the type.
    bool firesOnRecordCreation = true;
    bool firesOnRecordUpdate = true;
    bool firesOnRecordDeletion = false;
    // A silent content-available push: no alert, no sound, no badge.
    bool shouldSendContentAvailable = true;
    bool operator==(const CloudKitQuerySubscription&) const = default;
};

// The push a subscription sends to the user's other devices.
struct CloudKitNotification {
    std::string containerIdentifier;
    std::string subscriptionID;
    std::string recordName;
    bool recordCreated = false;  // else updated
};

enum class CloudKitSavePolicy { ifServerRecordUnchanged, changedKeys, allKeys };

class CloudKitContainer {
public:
    virtual ~CloudKitContainer();
    virtual std::string containerIdentifier() const = 0;
    virtual Task<Result<CloudKitAccountStatus, CloudKitError>> accountStatus() = 0;
    // unknownItem when the private database has no record of that name.
    virtual Task<Result<CloudKitRecord, CloudKitError>> fetchRecord(std::string recordName) = 0;
    // Saves one record with its assets; gives the saved record with its new change tag.
    virtual Task<Result<CloudKitRecord, CloudKitError>> saveRecord(CloudKitRecord record, CloudKitSavePolicy policy) = 0;
    // unknownItem when no subscription has that id.
    virtual Task<Result<CloudKitQuerySubscription, CloudKitError>> fetchSubscription(std::string subscriptionID) = 0;
    virtual Task<Result<void, CloudKitError>> saveSubscription(CloudKitQuerySubscription subscription) = 0;
};

}  // namespace zorv
