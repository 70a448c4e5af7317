#include "Zorv_Host/Services/TrustedDeviceStore.hpp"

#include <algorithm>

#include "ZorvShared/Wire/Coding.hpp"

namespace zorv {

TrustedDeviceStore::TrustedDeviceStore(std::shared_ptr<UserDefaults> defaults, std::shared_ptr<Clock> clock)
    : defaults_(std::move(defaults)), clock_(std::move(clock)) {
    if (auto text = defaults_->jsonValue(kDefaultsKey)) {
        if (auto decoded = wire::decodeJson<std::vector<TrustedDeviceRecord>>(*text)) devices_ = std::move(*decoded);
    }
}

void TrustedDeviceStore::setDevices(std::vector<TrustedDeviceRecord> devices) {
    const bool changed = devices != devices_;
    devices_ = std::move(devices);
    if (changed) notify();
}

void TrustedDeviceStore::sync(const std::vector<Device>& devices) {
    const WallTime now = clock_->wall();
    std::vector<TrustedDeviceRecord> records;
    records.reserve(devices.size());
    for (const auto& d : devices) records.push_back(TrustedDeviceRecord::from(d, now));
    // A sync always counts as a change: every record carries a fresh date.
    devices_ = std::move(records);
    notify();
    save();
}

void TrustedDeviceStore::updatePresence(const std::string& deviceId, DevicePresenceState state) {
    auto it = std::find_if(devices_.begin(), devices_.end(), [&](const auto& r) { return r.id == deviceId; });
    if (it == devices_.end()) return;
    *it = it->withPresence(state, clock_->wall());
    notify();
    save();
}

void TrustedDeviceStore::updateTrust(const std::string& deviceId, DeviceTrustState state) {
    auto it = std::find_if(devices_.begin(), devices_.end(), [&](const auto& r) { return r.id == deviceId; });
    if (it == devices_.end()) return;
    *it = it->withTrust(state, clock_->wall());
    notify();
    save();
}

void TrustedDeviceStore::remove(const std::string& deviceId) {
    std::erase_if(devices_, [&](const auto& r) { return r.id == deviceId; });
    notify();
    save();
}

std::vector<TrustedDeviceRecord> TrustedDeviceStore::trustedDevices() const {
    std::vector<TrustedDeviceRecord> out;
    std::copy_if(devices_.begin(), devices_.end(), std::back_inserter(out),
                 [](const auto& r) { return r.trustState == DeviceTrustState::trusted; });
    return out;
}

std::string TrustedDeviceStore::displayName(const std::string& deviceId) const {
    for (const auto& r : devices_)
        if (r.id == deviceId) return r.name;
    return deviceId.substr(0, 8);
}

void TrustedDeviceStore::notify() {
    for (const auto& o : observers_) o(devices_);
}

void TrustedDeviceStore::save() const {
    auto encoded = wire::encodeJson(devices_);
    if (!encoded) return;
    (void)defaults_->setJson(kDefaultsKey, *encoded);
}

}  // namespace zorv
