#include "Platform/Pasteboard.hpp"

namespace zorv {

std::int64_t InMemoryPasteboard::changeCount() {
    std::lock_guard l(lock_);
    return changeCount_;
}

std::optional<std::string> InMemoryPasteboard::data(PasteboardType type) {
    std::lock_guard l(lock_);
    auto it = contents_.find(type);
    if (it == contents_.end()) return std::nullopt;
    return it->second;
}

void InMemoryPasteboard::replaceContents(PasteboardType type, std::string bytes) {
    std::lock_guard l(lock_);
    contents_.clear();
    contents_[type] = std::move(bytes);
    ++changeCount_;
}

void InMemoryPasteboard::copy(std::map<PasteboardType, std::string> representations) {
    std::lock_guard l(lock_);
    contents_ = std::move(representations);
    ++changeCount_;
}

std::map<PasteboardType, std::string> InMemoryPasteboard::contents() {
    std::lock_guard l(lock_);
    return contents_;
}

}  // namespace zorv
