#include "ZorvShared/Connections/LoginWindowVNCConfig.hpp"

#include "Platform/Clock.hpp"

namespace zorv {

ConnectionProfile LoginWindowVNCConfig::synthesizedProfile(const std::string& displayName,
                                                           const Clock& clock) const {
    // The port stays as stored (no default put in its place) and the user name is present even
    // when empty: the record says exactly what to connect to.
    return ConnectionProfile(credentialProfileId, displayName, ConnectionProfile::Kind::vnc, host, port,
                             username, ConnectionProfile::Options{}, 1, clock.wall(), {});
}

}  // namespace zorv
