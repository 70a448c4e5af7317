#pragma once
// The device credential the enrolment step writes for the daemon, and its three-way load result.
// The daemon only reads the file, afresh at every connection attempt.

#include <string>

#include "zorvhostd/SecretText.hpp"

namespace zorv::hostd {

struct DeviceCredential {
    std::string deviceId;
    // Bearer token of the relay upgrade: never logged, wiped when freed.
    SecretText token;
};

struct CredentialLoad {
    enum class Kind { present, unreadable, absent };
    Kind kind = Kind::absent;
    DeviceCredential credential;  // when present
    std::string reason;           // when unreadable

    // Never fails: every problem is folded into the result.
    static CredentialLoad load(const std::string& path);
};

}  // namespace zorv::hostd
