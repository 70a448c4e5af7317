#include "ZorvShared/HostServices/RegisteredDeviceGrouping.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>

#include "ZorvShared/Text/UnicodeText.hpp"

namespace zorv {

namespace {

using GroupingKeyFn = std::function<std::optional<std::string>(const Device&)>;

std::string groupingTrimmed(std::string_view text) {
    return unicode::composed(unicode::trimBlanksAndLineBreaks(text));
}

std::string groupingName(const Device& d) { return normalizedDeviceNameComponent(d.name); }

bool isMacDeviceKind(DeviceKind k) { return k == DeviceKind::hostMac || k == DeviceKind::clientMac; }
bool isWindowsDeviceKind(DeviceKind k) { return k == DeviceKind::hostWindows || k == DeviceKind::clientWindows; }

std::optional<std::string_view> groupingFamily(DeviceKind k) {
    if (isMacDeviceKind(k)) return "mac";
    if (isWindowsDeviceKind(k)) return "windows";
    return std::nullopt;
}

int groupingKindRank(DeviceKind k) {
    switch (k) {
        case DeviceKind::hostMac: return 0;
        case DeviceKind::clientMac: return 1;
        case DeviceKind::hostWindows: return 2;
        case DeviceKind::clientWindows: return 3;
        case DeviceKind::clientIPadOS: return 4;
        case DeviceKind::clientIOS: return 5;
        case DeviceKind::clientAndroid: return 6;
    }
    return 7;
}

int groupingTrustRank(DeviceTrustStatus t) {
    switch (t) {
        case DeviceTrustStatus::trusted: return 3;
        case DeviceTrustStatus::pending: return 2;
        case DeviceTrustStatus::blocked: return 1;
    }
    return 0;
}

std::string groupingIdText(const std::string& text) { return unicode::composed(text); }

std::optional<std::string> stableIdentityKey(const Device& d) {
    const std::string key = groupingTrimmed(d.publicKey);
    if (key.empty()) return std::nullopt;
    return "identity:" + groupingIdText(d.userId) + ":" + std::string(enumName(d.kind)) + ":" + key;
}

std::optional<std::string> macPhysicalIdentityKey(const Device& d) {
    if (!isMacDeviceKind(d.kind)) return std::nullopt;
    const std::string key = groupingTrimmed(d.publicKey);
    if (key.empty()) return std::nullopt;
    return "mac-physical:" + groupingIdText(d.userId) + ":" + key;
}

bool isSpecificWindowsDeviceName(const std::string& normalized) {
    return !normalized.empty() && normalized != "windows pc" && normalized != "zorv desktop" && normalized != "pc";
}

std::optional<std::string> windowsApparentPhysicalIdentityKey(const Device& d) {
    if (!isWindowsDeviceKind(d.kind)) return std::nullopt;
    const std::string name = groupingName(d);
    if (!isSpecificWindowsDeviceName(name)) return std::nullopt;
    return "windows-physical:" + groupingIdText(d.userId) + ":name:" + name;
}

std::optional<std::string> windowsPhysicalIdentityKey(const Device& d) {
    if (!isWindowsDeviceKind(d.kind)) return std::nullopt;
    if (auto apparent = windowsApparentPhysicalIdentityKey(d)) return apparent;
    const std::string key = groupingTrimmed(d.publicKey);
    if (key.empty()) return std::nullopt;
    return "windows-physical:" + groupingIdText(d.userId) + ":publicKey:" + key;
}

std::optional<std::string> apparentIOSHardwareKey(const Device& d) {
    if (d.kind != DeviceKind::clientIOS && d.kind != DeviceKind::clientIPadOS) return std::nullopt;
    const std::string name = groupingName(d);
    if (name.empty()) return std::nullopt;
    const std::string model = normalizedDeviceNameComponent(d.modelIdentifier.value_or(""));
    const auto display = deviceDisplaySignature(d.nativeWidth, d.nativeHeight, d.nativeScale);
    if (model.empty() && !display) return std::nullopt;
    std::string key = "ios-apparent|" + groupingIdText(d.userId) + "|" + std::string(enumName(d.kind)) + "|name:" + name;
    if (!model.empty()) key += "|model:" + model;
    if (display) key += "|display:" + *display;
    return key;
}

bool sameDeviceIdText(const std::string& a, const std::optional<std::string>& b) {
    return b && unicode::canonicallyEqual(a, *b);
}

// True when `candidate` should take the place of `existing`.
bool shouldPreferDevice(const Device& candidate, const Device& existing, const std::optional<std::string>& preferredId) {
    if (preferredId) {
        const bool c = sameDeviceIdText(candidate.id, preferredId), e = sameDeviceIdText(existing.id, preferredId);
        if (c != e) return c;
    }
    if (candidate.online != existing.online) return candidate.online;
    if (candidate.lastSeenAt && existing.lastSeenAt) {
        if (*candidate.lastSeenAt != *existing.lastSeenAt) return *candidate.lastSeenAt > *existing.lastSeenAt;
    } else if (candidate.lastSeenAt.has_value() != existing.lastSeenAt.has_value()) {
        return candidate.lastSeenAt.has_value();
    }
    const int cr = groupingTrustRank(candidate.trustStatus), er = groupingTrustRank(existing.trustStatus);
    if (cr != er) return cr > er;
    // UTF-8 byte order is code point order.
    return candidate.id > existing.id;
}

std::vector<Device> deduplicateDevicesBy(const std::vector<Device>& devices, const std::optional<std::string>& preferredId,
                                const GroupingKeyFn& keyFor) {
    std::vector<Device> slots;
    std::map<std::string, std::size_t> slotOfKey;
    for (const Device& d : devices) {
        std::string key = keyFor(d).value_or("id:" + groupingIdText(d.id));
        auto [it, fresh] = slotOfKey.try_emplace(std::move(key), slots.size());
        if (fresh)
            slots.push_back(d);
        else if (shouldPreferDevice(d, slots[it->second], preferredId))
            slots[it->second] = d;
    }
    return slots;
}

std::string deviceGroupKey(const Device& d) {
    if (d.physicalDeviceKey) {
        std::string key = groupingTrimmed(*d.physicalDeviceKey);
        if (!key.empty()) return key;
    }
    if (auto key = macPhysicalIdentityKey(d)) return *key;
    if (auto key = windowsPhysicalIdentityKey(d)) return *key;
    return "device:" + groupingIdText(d.id);
}

bool macApparentLocalMachineMatch(const Device& candidate, const Device& current) {
    if (groupingFamily(candidate.kind) != std::optional<std::string_view>("mac")) return false;
    const std::string name = groupingName(candidate);
    const std::string model = normalizedDeviceNameComponent(candidate.modelIdentifier.value_or(""));
    return !name.empty() && name == groupingName(current) && !model.empty() &&
           model == normalizedDeviceNameComponent(current.modelIdentifier.value_or(""));
}

bool isSameMachineAs(const Device& candidate, const Device& current) {
    if (unicode::canonicallyEqual(candidate.id, current.id)) return true;
    if (!unicode::canonicallyEqual(candidate.userId, current.userId)) return false;
    if (groupingFamily(candidate.kind) != groupingFamily(current.kind)) return false;
    const std::string key = groupingTrimmed(candidate.publicKey);
    if (!key.empty() && key == groupingTrimmed(current.publicKey)) return true;
    if (macApparentLocalMachineMatch(candidate, current)) return true;
    if (isWindowsDeviceKind(candidate.kind) && isSpecificWindowsDeviceName(groupingName(candidate))) {
        const auto a = windowsApparentPhysicalIdentityKey(candidate);
        return a && a == windowsApparentPhysicalIdentityKey(current);
    }
    return false;
}

}  // namespace

std::string normalizedDeviceNameComponent(std::string_view text) {
    const std::string_view trimmed = unicode::trimBlanksAndLineBreaks(text);
    std::string joined;
    bool pendingSpace = false;
    for (std::size_t i = 0; i < trimmed.size();) {
        const unicode::CodePoint cp = unicode::codePointAt(trimmed, i);
        if (cp.valid && unicode::isBlankOrLineBreak(cp.value)) {
            pendingSpace = true;
        } else {
            if (pendingSpace && !joined.empty()) joined += ' ';
            pendingSpace = false;
            joined.append(trimmed.substr(i, cp.length));
        }
        i += cp.length;
    }
    return unicode::composed(unicode::lowercased(joined));
}

std::optional<std::string> deviceDisplaySignature(std::optional<std::int64_t> width, std::optional<std::int64_t> height,
                                                  std::optional<double> scale) {
    if (!width || !height || !scale || *width <= 0 || *height <= 0 || !(*scale > 0)) return std::nullopt;
    const double scaled = *scale * 100.0;
    // A scale whose hundredfold does not fit a 64-bit integer counts as no signature.
    if (!std::isfinite(scaled) || scaled >= 9.2e18) return std::nullopt;
    const long long rounded = std::llround(scaled);  // halves away from zero
    return std::to_string(std::min(*width, *height)) + "x" + std::to_string(std::max(*width, *height)) + "@" +
           std::to_string(rounded);
}

DeviceKind RegisteredDeviceDisplayGroup::primaryKind() const {
    return kinds.empty() ? representative.kind : kinds.front();
}

std::optional<std::string> RegisteredDeviceDisplayGroup::modelIdentifier() const {
    if (representative.modelIdentifier) return representative.modelIdentifier;
    for (const Device& d : devices)
        if (d.modelIdentifier) return d.modelIdentifier;
    return std::nullopt;
}

bool RegisteredDeviceDisplayGroup::online() const {
    return std::any_of(devices.begin(), devices.end(), [](const Device& d) { return d.online; });
}

std::optional<wire::Date> RegisteredDeviceDisplayGroup::lastSeenAt() const {
    std::optional<wire::Date> latest;
    for (const Device& d : devices)
        if (d.lastSeenAt && (!latest || *d.lastSeenAt > *latest)) latest = d.lastSeenAt;
    return latest;
}

RegisteredDeviceTrustSummary RegisteredDeviceDisplayGroup::trustSummary() const {
    if (devices.empty()) return RegisteredDeviceTrustSummary::mixed;
    const DeviceTrustStatus first = devices.front().trustStatus;
    for (const Device& d : devices)
        if (d.trustStatus != first) return RegisteredDeviceTrustSummary::mixed;
    switch (first) {
        case DeviceTrustStatus::trusted: return RegisteredDeviceTrustSummary::trusted;
        case DeviceTrustStatus::pending: return RegisteredDeviceTrustSummary::pending;
        case DeviceTrustStatus::blocked: return RegisteredDeviceTrustSummary::blocked;
    }
    return RegisteredDeviceTrustSummary::mixed;
}

RegisteredDeviceAuthSummary RegisteredDeviceDisplayGroup::authSummary() const {
    const auto revoked =
        std::count_if(devices.begin(), devices.end(), [](const Device& d) { return d.isAuthRevoked(); });
    if (revoked == 0) return RegisteredDeviceAuthSummary::active;
    if (static_cast<std::size_t>(revoked) == devices.size()) return RegisteredDeviceAuthSummary::signedOut;
    return RegisteredDeviceAuthSummary::mixed;
}

bool RegisteredDeviceDisplayGroup::containsDevice(const std::optional<std::string>& deviceId) const {
    if (!deviceId) return false;
    return std::any_of(devices.begin(), devices.end(), [&](const Device& d) { return sameDeviceIdText(d.id, deviceId); });
}

std::vector<Device> deduplicatedDevices(const std::vector<Device>& devices,
                                        const std::optional<std::string>& preferredDeviceId) {
    const auto byIdentity = deduplicateDevicesBy(devices, preferredDeviceId, stableIdentityKey);
    return deduplicateDevicesBy(byIdentity, preferredDeviceId, apparentIOSHardwareKey);
}

std::vector<RegisteredDeviceDisplayGroup> registeredDeviceDisplayGroups(
    const std::vector<Device>& devices, const std::optional<std::string>& preferredDeviceId) {
    std::vector<std::pair<std::string, std::vector<Device>>> gathered;
    std::map<std::string, std::size_t> indexOfKey;
    for (Device& d : deduplicatedDevices(devices, preferredDeviceId)) {
        std::string key = deviceGroupKey(d);
        auto [it, fresh] = indexOfKey.try_emplace(key, gathered.size());
        if (fresh) gathered.emplace_back(std::move(key), std::vector<Device>{});
        gathered[it->second].second.push_back(std::move(d));
    }

    std::vector<RegisteredDeviceDisplayGroup> groups;
    groups.reserve(gathered.size());
    for (auto& [key, members] : gathered) {
        std::stable_sort(members.begin(), members.end(), [](const Device& a, const Device& b) {
            const int ra = groupingKindRank(a.kind), rb = groupingKindRank(b.kind);
            if (ra != rb) return ra < rb;
            return a.id < b.id;
        });
        RegisteredDeviceDisplayGroup group;
        group.id = key;
        group.representative = members.front();
        for (std::size_t i = 1; i < members.size(); ++i)
            if (shouldPreferDevice(members[i], group.representative, preferredDeviceId)) group.representative = members[i];
        for (const Device& d : members)
            if (std::find(group.kinds.begin(), group.kinds.end(), d.kind) == group.kinds.end())
                group.kinds.push_back(d.kind);
        group.devices = std::move(members);
        groups.push_back(std::move(group));
    }
    return groups;
}

std::vector<Device> connectableRemoteHosts(const std::vector<Device>& devices,
                                           const std::vector<Device>& currentDevices) {
    std::vector<Device> out;
    for (const Device& d : devices) {
        if (!isZorvHost(d.kind)) continue;
        const bool local = std::any_of(currentDevices.begin(), currentDevices.end(),
                                       [&](const Device& current) { return isSameMachineAs(d, current); });
        if (!local) out.push_back(d);
    }
    return out;
}

std::vector<Device> connectableRemoteHosts(const std::vector<Device>& devices,
                                           const std::optional<Device>& currentDevice) {
    std::vector<Device> current;
    if (currentDevice) current.push_back(*currentDevice);
    return connectableRemoteHosts(devices, current);
}

}  // namespace zorv
