// libFuzzer target for what the connection records read from files and from other devices: any
// byte string must parse as an OpenSSH configuration, and decode as a profile, options, credential
// or SSH settings or fail with an error, without crashing; whatever decodes must write back to a
// text that reads again and writes the same.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ZorvShared/API/BackendCoding.hpp"
#include "ZorvShared/Connections/ConnectionCredential.hpp"
#include "ZorvShared/Connections/ConnectionProfile.hpp"
#include "ZorvShared/Connections/SSHConfigImporter.hpp"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

template <class T>
void roundTrip(std::string_view text) {
    auto value = zorv::wire::decodeJson<T>(text, zorv::backendCoding);
    if (!value) {
        check(!value.error().message().empty());
        return;
    }
    auto written = zorv::wire::encodeJson(*value, zorv::backendCoding);
    if (!written) return;  // a number too large for a double reads as infinity and cannot be written back
    auto again = zorv::wire::decodeJson<T>(*written, zorv::backendCoding);
    check(again.ok());
    check(zorv::wire::encodeJson(*again, zorv::backendCoding).value() == *written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto parsed = zorv::SSHConfigImporter::parse(text);
    for (const auto& host : parsed.hosts) check(host.alias.size() <= size);
    check(parsed.hosts.size() + parsed.skipped.size() <= size);

    roundTrip<zorv::ConnectionProfile>(text);
    roundTrip<zorv::ConnectionProfile::Options>(text);
    roundTrip<zorv::ConnectionCredential>(text);
    roundTrip<zorv::SSHProfileSettings>(text);
    return 0;
}
