#include "ZorvShared/Account/TokenStore.hpp"

#include "Platform/Encoding.hpp"
#include "Platform/Logger.hpp"

namespace zorv {

namespace {
const Logger& storeLog() {
    static const Logger log("com.zorv.remote.auth", "token-store");
    return log;
}

bool isRealFailure(KeychainStatusCode s) {
    return s != KeychainStatus::success && s != KeychainStatus::itemNotFound;
}
}  // namespace

TokenStore::TokenStore(std::string service, std::shared_ptr<Keychain> keychain, std::shared_ptr<TokenShadow> shadow,
                       std::optional<std::string> accessGroup)
    : service_(std::move(service)),
      account_(defaultAccount),
      keychain_(std::move(keychain)),
      shadow_(std::move(shadow)),
      accessGroup_(std::move(accessGroup)) {}

KeychainQuery TokenStore::dataProtectionQuery() const {
    return KeychainQuery{service_, account_, accessGroup_.has_value(), accessGroup_};
}

KeychainQuery TokenStore::legacyQuery() const { return KeychainQuery{service_, account_, false, std::nullopt}; }

std::optional<SecretBytes> TokenStore::copies() const {
    {
        std::lock_guard lock(mutex_);
        if (memoryCache_) return memoryCache_;
    }
    return shadow_->read(service_).value;
}

std::optional<SecretBytes> TokenStore::load() {
    std::uint64_t seenStore = 0;
    std::uint64_t seenShadow = 0;
    {
        std::lock_guard lock(mutex_);
        seenStore = generation_;
        seenShadow = shadow_->generation(service_);
    }
    auto token = loadFromKeychain();
    if (!token) return copies();
    {
        std::lock_guard lock(mutex_);
        // A save or clear that ran while the keychain was read is newer than what was read.
        if (generation_ == seenStore && shadow_->replaceIfUnchanged(service_, *token, seenShadow)) {
            memoryCache_ = *token;
            return token;
        }
    }
    return copies();
}

Result<void, TokenStore::KeychainError> TokenStore::save(const SecretBytes& token) {
    std::uint64_t mine = 0;
    {
        std::lock_guard lock(mutex_);
        ++generation_;
        memoryCache_ = token;
        mine = shadow_->replace(service_, token);
    }
    const KeychainStatusCode status = saveToKeychain(token);
    if (shadow_->generation(service_) != mine) reconcileKeychain();
    if (status != KeychainStatus::success) return fail(KeychainError{status});
    return {};
}

Result<void, TokenStore::KeychainError> TokenStore::clear() {
    std::uint64_t mine = 0;
    {
        std::lock_guard lock(mutex_);
        ++generation_;
        memoryCache_.reset();
        mine = shadow_->replace(service_, std::nullopt);
    }
    const KeychainStatusCode first = keychain_->remove(dataProtectionQuery());
    const KeychainStatusCode second = keychain_->remove(legacyQuery());
    if (shadow_->generation(service_) != mine) reconcileKeychain();
    if (isRealFailure(first)) return fail(KeychainError{first});
    if (isRealFailure(second)) return fail(KeychainError{second});
    return {};
}

void TokenStore::reconcileKeychain() {
    auto newest = shadow_->read(service_);
    storeLog().notice("keychain write of {} overtaken by a newer change; reapplying it", pub(service_));
    if (newest.value) {
        (void)saveToKeychain(*newest.value);
    } else {
        (void)keychain_->remove(dataProtectionQuery());
        (void)keychain_->remove(legacyQuery());
    }
}

std::optional<SecretBytes> TokenStore::loadFromKeychain() {
    KeychainRead read = keychain_->copy(dataProtectionQuery());
    if (read.status == KeychainStatus::success && read.data) {
        // Tokens are text: bytes that are not UTF-8 are no token, and no reason to look elsewhere.
        if (!isValidUtf8(read.data->view())) return std::nullopt;
        return std::move(read.data);
    }
    return migrateLegacyItemIfNeeded();
}

std::optional<SecretBytes> TokenStore::migrateLegacyItemIfNeeded() {
    KeychainRead read = keychain_->copy(legacyQuery());
    if (read.status != KeychainStatus::success || !read.data || !isValidUtf8(read.data->view())) {
        return std::nullopt;
    }
    const KeychainQuery target = dataProtectionQuery();
    if (target.sameItem(legacyQuery())) return std::move(read.data);  // nothing to move between
    KeychainStatusCode status = keychain_->add(target, *read.data, KeychainAccessibility::afterFirstUnlock);
    if (status == KeychainStatus::duplicateItem) status = keychain_->update(target, *read.data);
    if (status == KeychainStatus::success) {
        (void)keychain_->remove(legacyQuery());
    } else {
        storeLog().error("moving the item of {} out of the file-based keychain failed: status {}", pub(service_),
                         pub(status));
    }
    return std::move(read.data);
}

KeychainStatusCode TokenStore::saveToKeychain(const SecretBytes& token) {
    const KeychainQuery query = dataProtectionQuery();
    KeychainStatusCode status = keychain_->update(query, token);
    if (status == KeychainStatus::itemNotFound) {
        status = keychain_->add(query, token,
                                accessGroup_ ? KeychainAccessibility::afterFirstUnlock
                                             : KeychainAccessibility::systemDefault);
    }
    if (status == KeychainStatus::success && accessGroup_) (void)keychain_->remove(legacyQuery());
    return status;
}

}  // namespace zorv
