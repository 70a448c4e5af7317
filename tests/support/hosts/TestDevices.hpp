#pragma once
// A registered device for the device-list tests: user "u1", named "Name <id>", public key "key-<id>".
// machineKey, when given, is its physical device key (devices sharing one show as one machine).

#include <optional>
#include <string>

#include "ZorvShared/API/AccountRecords.hpp"

namespace zorv {

inline Device testDevice(std::string id, DeviceKind kind = DeviceKind::hostMac,
                         DeviceTrustStatus trust = DeviceTrustStatus::trusted, bool online = false,
                         std::optional<std::string> machineKey = std::nullopt) {
    Device d;
    d.id = id;
    d.userId = "u1";
    d.kind = kind;
    d.name = "Name " + id;
    d.publicKey = "key-" + id;
    d.physicalDeviceKey = std::move(machineKey);
    d.trustStatus = trust;
    d.online = online;
    return d;
}

}  // namespace zorv
