#include "ZorvShared/Account/TokenShadow.hpp"

namespace zorv {

TokenShadow::Entry TokenShadow::read(const std::string& service) const {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(service);
    return it == entries_.end() ? Entry{} : it->second;
}

std::uint64_t TokenShadow::generation(const std::string& service) const {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(service);
    return it == entries_.end() ? 0 : it->second.generation;
}

std::uint64_t TokenShadow::replace(const std::string& service, std::optional<SecretBytes> value) {
    std::lock_guard lock(mutex_);
    Entry& e = entries_[service];
    e.value = std::move(value);
    return ++e.generation;
}

bool TokenShadow::replaceIfUnchanged(const std::string& service, const SecretBytes& value, std::uint64_t seen) {
    std::lock_guard lock(mutex_);
    Entry& e = entries_[service];
    if (e.generation != seen) return false;
    e.value = value;
    return true;
}

}  // namespace zorv
