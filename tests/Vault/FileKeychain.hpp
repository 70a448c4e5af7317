#pragma once
// FileKeychain: a Keychain kept as one file per item in a folder, so that a vault opened again in
// another process (or after a killed one) finds the keys the first one stored, as the desktop
// keyring would. Each write is atomic, like an item change of a real keyring.

#include <cstdio>
#include <filesystem>

#include "Platform/Files.hpp"
#include "Platform/Keychain.hpp"

namespace zorv::vaulttest {

class FileKeychain final : public Keychain {
public:
    explicit FileKeychain(std::filesystem::path folder) : folder_(std::move(folder)) {
        std::filesystem::create_directories(folder_);
    }

    KeychainRead copy(const KeychainQuery& query) override {
        auto bytes = readWholeFile(pathOf(query), 4096);
        if (!bytes) return {KeychainStatus::itemNotFound, std::nullopt};
        return {KeychainStatus::success, SecretBytes::takeString(std::move(*bytes))};
    }
    KeychainStatusCode add(const KeychainQuery& query, const SecretBytes& data,
                           KeychainAccessibility) override {
        if (std::filesystem::exists(pathOf(query))) return KeychainStatus::duplicateItem;
        return writeFileAtomically(pathOf(query), data.view()) ? KeychainStatus::success
                                                               : KeychainStatus::internalError;
    }
    KeychainStatusCode update(const KeychainQuery& query, const SecretBytes& data) override {
        if (!std::filesystem::exists(pathOf(query))) return KeychainStatus::itemNotFound;
        return writeFileAtomically(pathOf(query), data.view()) ? KeychainStatus::success
                                                               : KeychainStatus::internalError;
    }
    KeychainStatusCode remove(const KeychainQuery& query) override {
        return std::remove(pathOf(query).c_str()) == 0 ? KeychainStatus::success
                                                       : KeychainStatus::itemNotFound;
    }

private:
    std::filesystem::path pathOf(const KeychainQuery& q) const {
        return folder_ / (q.service + "--" + q.account + (q.dataProtection ? "--dp" : "--file"));
    }
    std::filesystem::path folder_;
};

}  // namespace zorv::vaulttest
