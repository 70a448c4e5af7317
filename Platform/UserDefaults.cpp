#include "Platform/UserDefaults.hpp"

#include <mutex>

#include <nlohmann/json.hpp>

#include "Platform/Files.hpp"
#include "Platform/Logger.hpp"

namespace zorv {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {
const Logger& log() {
    static const Logger l("com.zorv.remote", "defaults");
    return l;
}
constexpr std::size_t kMaxDefaultsFile = 16 * 1024 * 1024;
}  // namespace

struct UserDefaults::Impl {
    mutable std::mutex mutex;
    json values = json::object();
    std::optional<fs::path> path;

    const json* find(std::string_view key) const {
        auto it = values.find(std::string(key));
        return it == values.end() ? nullptr : &*it;
    }
    void put(std::string_view key, json v) {
        std::lock_guard lock(mutex);
        values[std::string(key)] = std::move(v);
        persist();
    }
    void persist() {
        if (!path) return;
        auto r = writeFileAtomically(*path, values.dump(2, ' ', false, json::error_handler_t::replace), 0600);
        if (!r) log().error("could not save settings: {}", r.error().description);
    }
};

// Concrete type so that make_unique can reach the protected constructor.
struct UserDefaultsAccess : UserDefaults {
    UserDefaultsAccess() = default;
    Impl& impl() { return *impl_; }
};

UserDefaults::UserDefaults() : impl_(std::make_unique<Impl>()) {}
UserDefaults::~UserDefaults() = default;

std::unique_ptr<UserDefaults> UserDefaults::inMemory() { return std::make_unique<UserDefaultsAccess>(); }

fs::path UserDefaults::standardPath() { return paths::configHome() / "Zorv" / "defaults.json"; }

std::unique_ptr<UserDefaults> UserDefaults::openFile(fs::path path) {
    auto d = std::make_unique<UserDefaultsAccess>();
    Impl& impl = d->impl();
    impl.path = path;
    std::error_code ec;
    if (fs::exists(path, ec)) {
        auto text = readWholeFile(path, kMaxDefaultsFile);
        json parsed = text ? json::parse(*text, nullptr, false) : json(json::value_t::discarded);
        if (parsed.is_object()) {
            impl.values = std::move(parsed);
        } else {
            log().error("settings file {} is unreadable; starting with empty settings", path.string());
            fs::rename(path, fs::path(path.string() + ".corrupt"), ec);
        }
    }
    return d;
}

std::optional<bool> UserDefaults::boolValue(std::string_view key) const {
    std::lock_guard lock(impl_->mutex);
    const json* v = impl_->find(key);
    if (v && v->is_boolean()) return v->get<bool>();
    return std::nullopt;
}

std::optional<std::int64_t> UserDefaults::intValue(std::string_view key) const {
    std::lock_guard lock(impl_->mutex);
    const json* v = impl_->find(key);
    if (v && v->is_number_integer()) {
        if (v->is_number_unsigned() && v->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
            return std::nullopt;
        return v->get<std::int64_t>();
    }
    return std::nullopt;
}

std::optional<double> UserDefaults::doubleValue(std::string_view key) const {
    std::lock_guard lock(impl_->mutex);
    const json* v = impl_->find(key);
    if (v && v->is_number()) return v->get<double>();
    return std::nullopt;
}

std::optional<std::string> UserDefaults::stringValue(std::string_view key) const {
    std::lock_guard lock(impl_->mutex);
    const json* v = impl_->find(key);
    if (v && v->is_string()) return v->get<std::string>();
    return std::nullopt;
}

std::optional<std::vector<std::string>> UserDefaults::stringArray(std::string_view key) const {
    std::lock_guard lock(impl_->mutex);
    const json* v = impl_->find(key);
    if (!v || !v->is_array()) return std::nullopt;
    std::vector<std::string> out;
    for (const auto& e : *v) {
        if (!e.is_string()) return std::nullopt;
        out.push_back(e.get<std::string>());
    }
    return out;
}

std::optional<std::string> UserDefaults::jsonValue(std::string_view key) const {
    std::lock_guard lock(impl_->mutex);
    const json* v = impl_->find(key);
    if (!v) return std::nullopt;
    return v->dump(-1, ' ', false, json::error_handler_t::replace);
}

void UserDefaults::set(std::string_view key, bool value) { impl_->put(key, value); }
void UserDefaults::set(std::string_view key, std::int64_t value) { impl_->put(key, value); }
void UserDefaults::set(std::string_view key, double value) { impl_->put(key, value); }
void UserDefaults::set(std::string_view key, std::string_view value) { impl_->put(key, std::string(value)); }
void UserDefaults::set(std::string_view key, const std::vector<std::string>& value) { impl_->put(key, value); }

bool UserDefaults::setJson(std::string_view key, std::string_view jsonText) {
    json parsed = json::parse(jsonText, nullptr, false);
    if (parsed.is_discarded()) return false;
    impl_->put(key, std::move(parsed));
    return true;
}

void UserDefaults::remove(std::string_view key) {
    std::lock_guard lock(impl_->mutex);
    if (impl_->values.erase(std::string(key)) > 0) impl_->persist();
}

bool UserDefaults::contains(std::string_view key) const {
    std::lock_guard lock(impl_->mutex);
    return impl_->find(key) != nullptr;
}

}  // namespace zorv
