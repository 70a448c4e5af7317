#pragma once
// Token stores: where discovery gets the agent token of an AI host other than this computer.
// The key of a token is the endpoint id, "|" and the provider's raw value ("host1|claw").
//
// InMemoryZorvAIEndpointTokenStore forgets everything with its owner (the host uses an empty one);
// ClosureZorvAIEndpointTokenStore leaves where tokens live to two callbacks;
// makeKeychainZorvAIEndpointTokenStore keeps them in the keychain, so they survive a restart.
// The in-memory store is thread-safe; the others are as safe as their callbacks.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Executor.hpp"
#include "ZorvShared/AI/ZorvAIProvider.hpp"

namespace zorv {

class Keychain;

class ZorvAIEndpointTokenStoring {
public:
    virtual ~ZorvAIEndpointTokenStoring() = default;
    virtual Task<std::optional<std::string>> token(std::string endpointId, ZorvAIProvider provider) = 0;
    // A token that is absent or empty removes the stored one.
    virtual Task<void> setToken(std::optional<std::string> token, std::string endpointId,
                                ZorvAIProvider provider) = 0;
};

std::string zorvAITokenKey(std::string_view endpointId, ZorvAIProvider provider);

class InMemoryZorvAIEndpointTokenStore final : public ZorvAIEndpointTokenStoring {
public:
    explicit InMemoryZorvAIEndpointTokenStore(std::map<std::string, std::string> seed = {});
    Task<std::optional<std::string>> token(std::string endpointId, ZorvAIProvider provider) override;
    Task<void> setToken(std::optional<std::string> token, std::string endpointId,
                        ZorvAIProvider provider) override;

private:
    std::mutex lock_;
    std::map<std::string, std::string> tokens_;
};

class ClosureZorvAIEndpointTokenStore final : public ZorvAIEndpointTokenStoring {
public:
    using Reader = std::function<Task<std::optional<std::string>>(std::string, ZorvAIProvider)>;
    using Writer = std::function<Task<void>(std::optional<std::string>, std::string, ZorvAIProvider)>;

    ClosureZorvAIEndpointTokenStore(Reader reader, Writer writer)
        : reader_(std::move(reader)), writer_(std::move(writer)) {}
    Task<std::optional<std::string>> token(std::string endpointId, ZorvAIProvider provider) override;
    Task<void> setToken(std::optional<std::string> token, std::string endpointId,
                        ZorvAIProvider provider) override;

private:
    Reader reader_;
    Writer writer_;
};

// Tokens as keychain items of the service "com.zorv.remote.zorvAI.token", one account per key. Each
// call runs on the blocking pool behind the keychain hang guard; a keychain that fails or hangs
// reads as no token and loses the write (logged).
std::shared_ptr<ZorvAIEndpointTokenStoring> makeKeychainZorvAIEndpointTokenStore(
    std::shared_ptr<Keychain> keychain);

}  // namespace zorv
