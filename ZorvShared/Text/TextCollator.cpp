#include "ZorvShared/Text/TextCollator.hpp"

#include <climits>
#include <cstdint>
#include <cstring>

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/stringpiece.h>
#include <unicode/unistr.h>

namespace zorv {

namespace {

icu::StringPiece piece(std::string_view text) {
    return icu::StringPiece(text.data(),
                            static_cast<std::int32_t>(std::min<std::size_t>(text.size(), INT32_MAX)));
}

}  // namespace

struct TextCollator::Impl {
    std::unique_ptr<icu::Collator> collator;
};

TextCollator::TextCollator(bool numeric) : impl_(std::make_unique<Impl>()) {
    icu::Locale locale = icu::Locale::getDefault();
    if (locale.isBogus() || std::strcmp(locale.getVariant(), "POSIX") == 0) locale = icu::Locale::getRoot();
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(locale, status));
    if (U_FAILURE(status) || !collator) return;
    collator->setStrength(icu::Collator::SECONDARY);  // case does not count; accents do
    if (numeric) collator->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
    if (U_FAILURE(status)) return;
    impl_->collator = std::move(collator);
}

TextCollator::~TextCollator() = default;

int TextCollator::compare(std::string_view a, std::string_view b) const {
    if (impl_->collator) {
        UErrorCode status = U_ZERO_ERROR;
        const UCollationResult r = impl_->collator->compareUTF8(piece(a), piece(b), status);
        if (U_SUCCESS(status)) return r == UCOL_LESS ? -1 : r == UCOL_GREATER ? 1 : 0;
    }
    return a < b ? -1 : b < a ? 1 : 0;
}

std::string TextCollator::sortKey(std::string_view text) const {
    if (!impl_->collator) return std::string(text);
    const auto unicode = icu::UnicodeString::fromUTF8(piece(text));
    std::string key(64, '\0');
    auto size = impl_->collator->getSortKey(unicode, reinterpret_cast<std::uint8_t*>(key.data()),
                                            static_cast<std::int32_t>(key.size()));
    if (size > static_cast<std::int32_t>(key.size())) {
        key.resize(static_cast<std::size_t>(size));
        size = impl_->collator->getSortKey(unicode, reinterpret_cast<std::uint8_t*>(key.data()), size);
    }
    key.resize(static_cast<std::size_t>(std::max(size, 0)));
    return key;
}

}  // namespace zorv
