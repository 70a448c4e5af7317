#include "ZorvShared/Account/DeviceDescriptorReader.hpp"

#include <unistd.h>

#include <climits>
#include <cmath>

#include "Platform/Encoding.hpp"
#include "Platform/Files.hpp"

namespace zorv {

namespace {

constexpr std::size_t kMaxSourceFileBytes = 64 * 1024;

std::string trim(const std::string& s) {
    const char* ws = " \t\r\n\v\f";
    const auto b = s.find_first_not_of(ws);
    if (b == std::string::npos) return {};
    const auto e = s.find_last_not_of(ws);
    return s.substr(b, e - b + 1);
}

std::optional<std::string> readSmallFile(const std::string& path) {
    auto content = readWholeFile(path, kMaxSourceFileBytes);
    if (!content.ok()) return std::nullopt;
    return std::move(content).value();
}

// A value of an environment-style file: KEY=value, KEY="value with \"escapes\"" or KEY='value'.
std::string unquote(const std::string& raw) {
    std::string v = trim(raw);
    if (v.size() >= 2 && v.front() == '\'' && v.back() == '\'') return v.substr(1, v.size() - 2);
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') {
        std::string out;
        for (std::size_t i = 1; i + 1 < v.size(); ++i) {
            if (v[i] == '\\' && i + 2 < v.size()) ++i;
            out.push_back(v[i]);
        }
        return out;
    }
    return v;
}

std::optional<std::string> systemHostName() {
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return std::nullopt;
    std::string s = trim(name);
    if (s.empty()) return std::nullopt;
    return s;
}

}  // namespace

std::optional<std::string> DeviceDescriptorReader::prettyHostNameFrom(const std::string& machineInfo) {
    std::size_t pos = 0;
    while (pos <= machineInfo.size()) {
        auto end = machineInfo.find('\n', pos);
        if (end == std::string::npos) end = machineInfo.size();
        std::string line = trim(machineInfo.substr(pos, end - pos));
        pos = end + 1;
        const std::string key = "PRETTY_HOSTNAME=";
        if (line.rfind(key, 0) != 0) continue;
        std::string value = trim(unquote(line.substr(key.size())));
        if (!value.empty() && isValidUtf8(value)) return value;
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<std::string> DeviceDescriptorReader::modelIdentifierFrom(const std::string& rawValue) {
    // Cut at the first zero byte, as kernel strings may carry padding.
    std::string s = rawValue.substr(0, rawValue.find('\0'));
    s = trim(s);
    if (s.empty() || !isValidUtf8(s)) return std::nullopt;
    return s;
}

std::optional<std::string> DeviceDescriptorReader::modelIdentifier(const DeviceDescriptorReaderSources& sources) {
    auto raw = readSmallFile(sources.productNamePath);
    if (!raw) return std::nullopt;
    return modelIdentifierFrom(*raw);
}

std::optional<std::string> DeviceDescriptorReader::simulatorModelIdentifier(
    const std::map<std::string, std::string>& environment) {
    for (const char* key : {"SIMULATOR_MODEL_IDENTIFIER", "SIMULATOR_PRODUCT_CLASS"}) {
        auto it = environment.find(key);
        if (it == environment.end()) continue;
        std::string v = trim(it->second);
        if (!v.empty()) return v;
    }
    return std::nullopt;
}

DeviceDescriptor DeviceDescriptorReader::describe(DeviceKind kind, const DeviceDescriptorReaderSources& sources) {
    DeviceDescriptor d;
    d.kind = kind;
    std::optional<std::string> name;
    if (auto info = readSmallFile(sources.machineInfoPath)) name = prettyHostNameFrom(*info);
    if (!name) name = sources.networkHostName ? sources.networkHostName() : systemHostName();
    d.name = name.value_or("");
    d.modelIdentifier = modelIdentifier(sources);
    if (kind == DeviceKind::hostMac) return d;
    std::optional<MainScreenInfo> screen = sources.mainScreen ? sources.mainScreen() : std::nullopt;
    if (screen) {
        d.nativeScale = screen->scale;
        d.nativeWidth = static_cast<std::int64_t>(std::trunc(screen->widthPoints * screen->scale));
        d.nativeHeight = static_cast<std::int64_t>(std::trunc(screen->heightPoints * screen->scale));
    } else {
        d.nativeWidth = 0;
        d.nativeHeight = 0;
        d.nativeScale = 2.0;
    }
    return d;
}

}  // namespace zorv
