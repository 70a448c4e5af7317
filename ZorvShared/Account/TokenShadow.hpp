#pragma once
// TokenShadow: the process's copies of tokens, by keychain service name, so that a token written or
// read once in this process is still handed out when a later keychain read fails.
//
// One per process: the program's composition root creates it and hands it to every TokenStore.
// Each service has a generation that moves on every save and clear; a keychain read that
// overlapped a newer save or clear must not put its older result back (replaceIfUnchanged).
// Thread-safe; its lock is held only for the map access.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "Platform/SecretBytes.hpp"

namespace zorv {

class TokenShadow {
public:
    struct Entry {
        std::optional<SecretBytes> value;
        std::uint64_t generation = 0;
    };

    Entry read(const std::string& service) const;
    std::uint64_t generation(const std::string& service) const;
    // A save (value) or a clear (nothing): a newer intent. Returns the new generation.
    std::uint64_t replace(const std::string& service, std::optional<SecretBytes> value);
    // A read's result: stored only while the service's generation is still `seen`.
    bool replaceIfUnchanged(const std::string& service, const SecretBytes& value, std::uint64_t seen);

private:
    mutable std::mutex mutex_;
    std::map<std::string, Entry, std::less<>> entries_;
};

}  // namespace zorv
