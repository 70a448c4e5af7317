#include "Platform/PlatformError.hpp"

#include <set>
#include <sstream>

namespace zorv {

namespace {
// Errors can list themselves among their underlying errors; each is written once per description.
using Seen = std::set<const PlatformError*>;

std::string describe(const ErrorValue& v, Seen& seen);

std::string describeError(const PlatformError& e, Seen& seen) {
    if (!seen.insert(&e).second) return "<cycle>";
    std::string out = "Error Domain=" + e.domain + " Code=" + std::to_string(e.code) + " \"" + e.localizedDescription + "\"";
    if (!e.userInfo.empty()) out += " UserInfo=" + describe(ErrorValue(e.userInfo), seen);
    return out;
}

std::string describe(const ErrorValue& v, Seen& seen) {
    if (auto e = std::get_if<std::shared_ptr<PlatformError>>(&v.value)) return *e ? describeError(**e, seen) : "(null)";
    if (auto s = std::get_if<std::string>(&v.value)) return *s;
    if (auto i = std::get_if<std::int64_t>(&v.value)) return std::to_string(*i);
    if (auto d = std::get_if<double>(&v.value)) {
        std::ostringstream os;
        os << *d;
        return os.str();
    }
    if (auto b = std::get_if<bool>(&v.value)) return *b ? "1" : "0";
    if (auto a = std::get_if<ErrorValue::Array>(&v.value)) {
        std::string out = "(";
        for (std::size_t i = 0; i < a->size(); ++i) out += (i ? ", " : "") + describe((*a)[i], seen);
        return out + ")";
    }
    if (auto d = std::get_if<ErrorValue::Dictionary>(&v.value)) {
        std::string out = "{";
        bool first = true;
        for (const auto& [k, val] : *d) {
            out += (first ? "" : ", ") + k + "=" + describe(val, seen);
            first = false;
        }
        return out + "}";
    }
    return "(null)";
}
}  // namespace

std::string ErrorValue::descriptionText() const {
    Seen seen;
    return describe(*this, seen);
}

std::string PlatformError::description() const {
    Seen seen;
    return describeError(*this, seen);
}

}  // namespace zorv
