#pragma once
// ZorvAIError: the failures of the provider service, each with its user-facing text.

#include <optional>
#include <ostream>
#include <string>

#include "ZorvShared/AI/ZorvAIProvider.hpp"
#include "ZorvShared/API/HttpClient.hpp"

namespace zorv {

struct ZorvAIError {
    enum class Kind {
        uploadNotSupported,  // provider
        httpStatus,          // status
        fileUnreadable,      // path
        noConnectionSelected,
        invalidResponse,
        transport,  // an upload's transport failure, passed on unchanged
    };
    Kind kind = Kind::invalidResponse;
    ZorvAIProvider provider = ZorvAIProvider::claw;  // uploadNotSupported
    int status = 0;                                  // httpStatus
    std::string path;                                // fileUnreadable
    std::optional<http::Error> transportError;       // transport

    static ZorvAIError uploadNotSupported(ZorvAIProvider p) {
        return {Kind::uploadNotSupported, p, 0, {}, {}};
    }
    static ZorvAIError httpStatus(int s) { return {Kind::httpStatus, ZorvAIProvider::claw, s, {}, {}}; }
    static ZorvAIError fileUnreadable(std::string p) {
        return {Kind::fileUnreadable, ZorvAIProvider::claw, 0, std::move(p), {}};
    }
    static ZorvAIError noConnectionSelected() {
        return {Kind::noConnectionSelected, ZorvAIProvider::claw, 0, {}, {}};
    }
    static ZorvAIError invalidResponse() { return {Kind::invalidResponse, ZorvAIProvider::claw, 0, {}, {}}; }
    static ZorvAIError transport(http::Error e) {
        return {Kind::transport, ZorvAIProvider::claw, 0, {}, std::move(e)};
    }

    std::string description() const;
    bool operator==(const ZorvAIError&) const = default;
};

std::ostream& operator<<(std::ostream& os, const ZorvAIError& e);

}  // namespace zorv
