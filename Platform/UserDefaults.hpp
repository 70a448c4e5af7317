#pragma once
// UserDefaults: the per-user settings store (a stand-in for the product's user defaults).
//
// Values are JSON values under string keys, kept in one JSON object. The file-backed store lives in
// $XDG_CONFIG_HOME/Zorv/defaults.json and replaces the file atomically on every change; the
// in-memory store is for tests. A value of another type than asked reads as absent. Thread-safe.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorv {

class UserDefaults {
public:
    virtual ~UserDefaults();

    static std::unique_ptr<UserDefaults> inMemory();
    // Opens (or starts) the store at path. An unreadable or corrupt file is moved aside to
    // "<path>.corrupt" and the store starts empty, so one bad write never blocks the program.
    static std::unique_ptr<UserDefaults> openFile(std::filesystem::path path);
    static std::filesystem::path standardPath();

    std::optional<bool> boolValue(std::string_view key) const;
    std::optional<std::int64_t> intValue(std::string_view key) const;
    std::optional<double> doubleValue(std::string_view key) const;
    std::optional<std::string> stringValue(std::string_view key) const;
    std::optional<std::vector<std::string>> stringArray(std::string_view key) const;
    // The stored value as compact JSON text (records are kept this way).
    std::optional<std::string> jsonValue(std::string_view key) const;

    void set(std::string_view key, bool value);
    void set(std::string_view key, std::int64_t value);
    void set(std::string_view key, int value) { set(key, static_cast<std::int64_t>(value)); }
    void set(std::string_view key, double value);
    void set(std::string_view key, std::string_view value);
    void set(std::string_view key, const char* value) { set(key, std::string_view(value)); }
    void set(std::string_view key, const std::vector<std::string>& value);
    // Stores parsed JSON text; returns false (and stores nothing) when the text is not JSON.
    bool setJson(std::string_view key, std::string_view jsonText);
    void remove(std::string_view key);
    bool contains(std::string_view key) const;

protected:
    UserDefaults();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    friend struct UserDefaultsAccess;
};

}  // namespace zorv
