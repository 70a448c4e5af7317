#include "ZorvAI/Agents/ZorvAIEndpointTokenStoring.hpp"

#include "Platform/Keychain.hpp"
#include "Platform/Logger.hpp"
#include "ZorvShared/Account/KeychainHangGuard.hpp"

namespace zorv {

std::string zorvAITokenKey(std::string_view endpointId, ZorvAIProvider provider) {
    return std::string(endpointId) + "|" + std::string(enumName(provider));
}

InMemoryZorvAIEndpointTokenStore::InMemoryZorvAIEndpointTokenStore(std::map<std::string, std::string> seed)
    : tokens_(std::move(seed)) {}

Task<std::optional<std::string>> InMemoryZorvAIEndpointTokenStore::token(std::string endpointId,
                                                                         ZorvAIProvider provider) {
    std::lock_guard guard(lock_);
    auto it = tokens_.find(zorvAITokenKey(endpointId, provider));
    if (it == tokens_.end()) co_return std::nullopt;
    co_return it->second;
}

Task<void> InMemoryZorvAIEndpointTokenStore::setToken(std::optional<std::string> token,
                                                      std::string endpointId, ZorvAIProvider provider) {
    std::lock_guard guard(lock_);
    const auto key = zorvAITokenKey(endpointId, provider);
    if (token && !token->empty())
        tokens_[key] = std::move(*token);
    else
        tokens_.erase(key);
    co_return;
}

Task<std::optional<std::string>> ClosureZorvAIEndpointTokenStore::token(std::string endpointId,
                                                                        ZorvAIProvider provider) {
    co_return co_await reader_(std::move(endpointId), provider);
}

Task<void> ClosureZorvAIEndpointTokenStore::setToken(std::optional<std::string> token, std::string endpointId,
                                                     ZorvAIProvider provider) {
    co_await writer_(std::move(token), std::move(endpointId), provider);
}

namespace {

const Logger& endpointTokenLog() {
    static const Logger logger("com.zorv.remote.client", "ai.tokens");
    return logger;
}

KeychainQuery tokenQuery(const std::string& endpointId, ZorvAIProvider provider) {
    KeychainQuery q;
    q.service = "com.zorv.remote.zorvAI.token";
    q.account = zorvAITokenKey(endpointId, provider);
    return q;
}

// Plain functions rather than coroutine lambdas: the keychain calls get copies made here, never
// captures of a coroutine's own parameters.
Task<std::optional<std::string>> readKeychainToken(std::shared_ptr<Keychain> keychain, std::string endpointId,
                                                   ZorvAIProvider provider) {
    const KeychainQuery query = tokenQuery(endpointId, provider);
    std::function<KeychainRead()> copy = [kc = keychain, query] { return kc->copy(query); };
    auto read = co_await withKeychainHangGuard("ai token read", keychainHangGuardTimeout, std::move(copy));
    if (!read) {
        endpointTokenLog().error("keychain did not answer for an AI host token");
        co_return std::nullopt;
    }
    if (read->status != KeychainStatus::success || !read->data || read->data->view().empty())
        co_return std::nullopt;
    co_return std::string(read->data->view());
}

Task<void> writeKeychainToken(std::shared_ptr<Keychain> keychain, std::optional<std::string> token,
                              std::string endpointId, ZorvAIProvider provider) {
    const KeychainQuery query = tokenQuery(endpointId, provider);
    const std::string value = token.value_or("");
    std::function<KeychainStatusCode()> write = [kc = keychain, query, value]() -> KeychainStatusCode {
        if (value.empty()) {
            const auto status = kc->remove(query);
            return status == KeychainStatus::itemNotFound ? KeychainStatus::success : status;
        }
        SecretBytes data(value);
        auto status = kc->update(query, data);
        if (status == KeychainStatus::itemNotFound)
            status = kc->add(query, data, KeychainAccessibility::afterFirstUnlock);
        return status;
    };
    auto written =
        co_await withKeychainHangGuard("ai token write", keychainHangGuardTimeout, std::move(write));
    if (!written || *written != KeychainStatus::success)
        endpointTokenLog().error("could not store an AI host token in the keychain (status {})",
                    pub(written ? *written : KeychainStatus::internalError));
}

}  // namespace

std::shared_ptr<ZorvAIEndpointTokenStoring> makeKeychainZorvAIEndpointTokenStore(
    std::shared_ptr<Keychain> keychain) {
    auto reader = [keychain](std::string endpointId, ZorvAIProvider provider) {
        return readKeychainToken(keychain, std::move(endpointId), provider);
    };
    auto writer = [keychain](std::optional<std::string> token, std::string endpointId,
                             ZorvAIProvider provider) {
        return writeKeychainToken(keychain, std::move(token), std::move(endpointId), provider);
    };
    return std::make_shared<ClosureZorvAIEndpointTokenStore>(std::move(reader), std::move(writer));
}

}  // namespace zorv
