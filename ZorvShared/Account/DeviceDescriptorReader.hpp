#pragma once
// DeviceDescriptorReader: what this device tells the backend about itself when it registers: its kind,
// its user-visible name, its hardware model and, for client kinds, its main screen.
//
// On Linux the name is the pretty host name (PRETTY_HOSTNAME in /etc/machine-info, as
// hostnamectl sets it), else the network host name; the model is the DMI product name. The
// sources are injectable so tests read files of their own. Stateless; any thread.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "ZorvShared/Wire/DeviceKind.hpp"

namespace zorv {

struct DeviceDescriptor {
    DeviceKind kind = DeviceKind::hostMac;
    std::string name;
    std::optional<std::string> modelIdentifier;
    std::optional<std::int64_t> nativeWidth;  // pixels
    std::optional<std::int64_t> nativeHeight;
    std::optional<double> nativeScale;  // pixels per point

    bool operator==(const DeviceDescriptor&) const = default;
};

struct MainScreenInfo {
    double widthPoints = 0;
    double heightPoints = 0;
    double scale = 1;
};

struct DeviceDescriptorReaderSources {
    std::string machineInfoPath = "/etc/machine-info";
    std::string productNamePath = "/sys/class/dmi/id/product_name";
    std::function<std::optional<std::string>()> networkHostName;       // gethostname() when empty
    std::function<std::optional<MainScreenInfo>()> mainScreen;         // no screen when empty
};

class DeviceDescriptorReader {
public:
    static DeviceDescriptor describe(DeviceKind kind, const DeviceDescriptorReaderSources& sources = {});
    // The hardware model (DMI product name), or nothing when unknown.
    static std::optional<std::string> modelIdentifier(const DeviceDescriptorReaderSources& sources = {});
    // The model a simulator environment announces, or nothing.
    static std::optional<std::string> simulatorModelIdentifier(const std::map<std::string, std::string>& environment);

    // Parsing rules, exposed for tests.
    static std::optional<std::string> prettyHostNameFrom(const std::string& machineInfo);
    static std::optional<std::string> modelIdentifierFrom(const std::string& rawValue);
};

}  // namespace zorv
