#pragma once
// A saved connection with the fields the host-list tests and the gallery's screens vary; the rest
// stay at their defaults.

#include <cstdint>
#include <string>
#include <utility>

#include "ZorvShared/Connections/ConnectionProfile.hpp"

namespace zorv {

inline ConnectionProfile testProfile(std::string id, std::string name, ConnectionProfile::Kind kind,
                                     std::string host, std::int64_t port, wire::Date savedAt) {
    ConnectionProfile p;
    p.id = std::move(id);
    p.name = std::move(name);
    p.kind = kind;
    p.host = std::move(host);
    p.port = port;
    p.updatedAt = savedAt;
    return p;
}

}  // namespace zorv
