#include "ZorvShared/API/AccountRecords.hpp"

#include <functional>

namespace zorv {

namespace {

// Combines hashes in field order; an optional adds a presence marker before its value so that an
// absent field and a present default value hash differently.
class Hasher {
public:
    template <class T>
    void add(const T& v) {
        mix(std::hash<T>{}(v));
    }
    void add(double v) { mix(std::hash<double>{}(v == 0.0 ? 0.0 : v)); }  // 0 and -0 hash alike
    void add(const wire::Date& d) { mix(std::hash<long long>{}(static_cast<long long>(d.time_since_epoch().count()))); }
    void add(DeviceKind k) { add(std::string(enumName(k))); }
    void add(DeviceTrustStatus s) { add(std::string(enumName(s))); }
    template <class T>
    void add(const std::optional<T>& v) {
        mix(v ? 1 : 0);
        if (v) add(*v);
    }
    std::size_t value() const { return h_; }

private:
    void mix(std::size_t x) { h_ ^= x + 0x9e3779b97f4a7c15ULL + (h_ << 6) + (h_ >> 2); }
    std::size_t h_ = 0;
};

}  // namespace

std::size_t hashValue(const User& u) {
    Hasher h;
    h.add(u.id);
    h.add(u.email);
    h.add(u.displayName);
    h.add(u.createdAt);
    return h.value();
}

std::size_t hashValue(const Device& d) {
    Hasher h;
    h.add(d.id);
    h.add(d.userId);
    h.add(d.kind);
    h.add(d.name);
    h.add(d.modelIdentifier);
    h.add(d.publicKey);
    h.add(d.physicalDeviceKey);
    h.add(d.nativeWidth);
    h.add(d.nativeHeight);
    h.add(d.nativeScale);
    h.add(d.online);
    h.add(d.lastSeenAt);
    h.add(d.trustStatus);
    h.add(d.trustedAt);
    h.add(d.blockedAt);
    h.add(d.authRevokedAt);
    return h.value();
}

}  // namespace zorv
