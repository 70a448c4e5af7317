#pragma once
// RegisteredDeviceGrouping: folds the account's registered devices into one row per physical
// machine. The backend lists every registration as a record of its own, so one Mac can appear as its
// host and its client app, and a device that registered again appears twice.
//
// - deduplicatedDevices keeps one record per identity: one per user, kind and public key, then one per
//   iPhone or iPad that looks like the same hardware (same name and the same model or screen).
// - registeredDeviceDisplayGroups then gathers the records of one machine (the backend's physical key,
//   else the Mac's public key, else a specific Windows name or the Windows public key) into a group
//   with a representative record and combined trust and sign-in summaries.
// - connectableRemoteHosts keeps the host records that are not the machine the caller runs on.
//
// Names are compared after trimming, collapsing inner white space and lower-casing; every identity
// text is compared in its canonical composed form, so differently composed accents count as equal.
// When records compete for a slot, the preferred id wins, then the online record, the one seen last,
// the better trusted one, the larger id. Pure functions over values: any thread.

#include <optional>
#include <string>
#include <vector>

#include "ZorvShared/API/AccountRecords.hpp"

namespace zorv {

enum class RegisteredDeviceTrustSummary { trusted, pending, blocked, mixed };
enum class RegisteredDeviceAuthSummary { active, signedOut, mixed };

struct RegisteredDeviceDisplayGroup {
    std::string id;                // the group key, unique within one result
    std::vector<Device> devices;   // never empty: kind order, then id
    Device representative;         // the preferred record of the group
    std::vector<DeviceKind> kinds; // the distinct kinds of `devices`, in their order

    DeviceKind primaryKind() const;
    const std::string& name() const { return representative.name; }
    // The representative's model (an empty one counts), else the first record's that has one.
    std::optional<std::string> modelIdentifier() const;
    bool online() const;
    std::optional<wire::Date> lastSeenAt() const;
    RegisteredDeviceTrustSummary trustSummary() const;
    RegisteredDeviceAuthSummary authSummary() const;
    bool containsDevice(const std::optional<std::string>& deviceId) const;

    bool operator==(const RegisteredDeviceDisplayGroup& other) const {
        return id == other.id && devices == other.devices && representative == other.representative &&
               kinds == other.kinds;
    }
};

std::vector<RegisteredDeviceDisplayGroup> registeredDeviceDisplayGroups(
    const std::vector<Device>& devices, const std::optional<std::string>& preferredDeviceId);
std::vector<Device> deduplicatedDevices(const std::vector<Device>& devices,
                                        const std::optional<std::string>& preferredDeviceId);
// The host records (hostMac, hostWindows) that are none of the current devices, in list order.
std::vector<Device> connectableRemoteHosts(const std::vector<Device>& devices, const std::vector<Device>& currentDevices);
std::vector<Device> connectableRemoteHosts(const std::vector<Device>& devices, const std::optional<Device>& currentDevice);

// The screen signature of a device: "<short>x<long>@<scale x 100>", none unless all three are given
// and positive (and the scale fits).
std::optional<std::string> deviceDisplaySignature(std::optional<std::int64_t> width, std::optional<std::int64_t> height,
                                                  std::optional<double> scale);
// Trimmed, inner white space collapsed to one space, lower-cased, composed.
std::string normalizedDeviceNameComponent(std::string_view text);

}  // namespace zorv
