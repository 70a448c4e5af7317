#pragma once
// LoginWindowVNCConfig: how to reach one Mac's login window (no user signed in) through its Screen
// Sharing service over VNC: address, port, the account to sign in with, and the id under which
// the VNC password is stored. LoginWindowAccessStore keeps one per host; synthesizedProfile turns
// it into a VNC profile the viewer opens like any saved connection.
//
// A plain value; any thread may use it. JSON: all four keys required; others are ignored.

#include <cstdint>
#include <string>

#include "ZorvShared/Connections/ConnectionProfile.hpp"
#include "ZorvShared/Wire/Record.hpp"

namespace zorv {

class Clock;

struct LoginWindowVNCConfig {
    std::string host;
    std::int64_t port = 0;
    std::string username;
    // Also the id of the synthesized profile, so that the stored credential is the profile's.
    std::string credentialProfileId;

    // A VNC profile stamped with the clock's current time (version 1, no options).
    ConnectionProfile synthesizedProfile(const std::string& displayName, const Clock& clock) const;
};
ZORV_RECORD(LoginWindowVNCConfig, host, port, username, credentialProfileId)

}  // namespace zorv
