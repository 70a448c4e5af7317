#pragma once
// TrustedDeviceStore: the host's persisted list of the account's registered devices, in the order of
// the backend's last device list, kept in the user defaults under "zorv.host.trustedDevices.v1" (a
// JSON array of TrustedDeviceRecord) so that it survives restarts.
//
// Owned by the host session core, which creates it at start-up and calls sync() after each
// successful fetch of the account's devices. No lock: used only on the host runtime's executor.
// Observers are told of every change of the list (a write of an equal list tells nobody).

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Clock.hpp"
#include "Platform/UserDefaults.hpp"
#include "Zorv_Host/Services/TrustedDeviceRecord.hpp"

namespace zorv {

class TrustedDeviceStore {
public:
    static constexpr std::string_view kDefaultsKey = "zorv.host.trustedDevices.v1";
    using Observer = std::function<void(const std::vector<TrustedDeviceRecord>&)>;

    // Loads the stored list; a missing or undecodable value gives an empty list (the value is left
    // as it is until the next save).
    TrustedDeviceStore(std::shared_ptr<UserDefaults> defaults, std::shared_ptr<Clock> clock);

    const std::vector<TrustedDeviceRecord>& devices() const { return devices_; }
    // Replaces the list without saving; observers are told only when it differs.
    void setDevices(std::vector<TrustedDeviceRecord> devices);
    void addObserver(Observer observer) { observers_.push_back(std::move(observer)); }

    // Replaces the whole list from the backend's device list and saves it.
    void sync(const std::vector<Device>& devices);
    // Change the first record with that id and save; nothing when no record has it.
    void updatePresence(const std::string& deviceId, DevicePresenceState state);
    void updateTrust(const std::string& deviceId, DeviceTrustState state);
    // Drops every record with that id, then tells observers and saves (also when none matched).
    void remove(const std::string& deviceId);

    std::vector<TrustedDeviceRecord> trustedDevices() const;
    // The first matching record's name, or else the id's first 8 characters.
    std::string displayName(const std::string& deviceId) const;

private:
    void notify();
    void save() const;

    std::shared_ptr<UserDefaults> defaults_;
    std::shared_ptr<Clock> clock_;
    std::vector<TrustedDeviceRecord> devices_;
    std::vector<Observer> observers_;
};

}  // namespace zorv
