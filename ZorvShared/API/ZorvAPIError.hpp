#pragma once
// ZorvAPIError: why a backend call failed. It carries no wording of its own: callers word it and look
// for the backend's reason codes in the body text of a bad status ("device_not_trusted").
//
//   badStatus     an HTTP status outside 200..299 other than 401, with the whole answer body as text
//                 (absent when it is not UTF-8). Status -1: the answer was not HTTP. The client's own
//                 negative statuses: -3 "checksum_mismatch", -4 "range_mismatch", -5 "size_mismatch"
//                 (ranged download).
//   decoding      a 2xx body did not decode into the expected record.
//   transport     the exchange did not complete (no connection, TLS, timeout, cancellation).
//   unauthorised  HTTP 401.
//   encoding      a request body could not be encoded (a non-finite number); nothing was sent.
//   localFile     the download's destination file could not be created or written.
//
// Error texts never hold a token or a request body.

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "Platform/Files.hpp"
#include "Platform/Result.hpp"
#include "ZorvShared/API/HttpClient.hpp"
#include "ZorvShared/Wire/Coding.hpp"

namespace zorv {

struct ZorvAPIError {
    enum class Kind { badStatus, decoding, transport, unauthorised, encoding, localFile };

    Kind kind = Kind::transport;
    std::int64_t status = 0;                       // badStatus
    std::optional<std::string> bodyText;           // badStatus
    std::optional<wire::DecodeError> decodeError;  // decoding
    std::optional<http::Error> transportError;     // transport
    std::optional<wire::EncodeError> encodeError;  // encoding
    std::optional<FileError> fileError;            // localFile

    static ZorvAPIError badStatus(std::int64_t status, std::optional<std::string> bodyText);
    static ZorvAPIError decoding(wire::DecodeError e);
    static ZorvAPIError transport(http::Error e);
    static ZorvAPIError unauthorised();
    static ZorvAPIError encoding(wire::EncodeError e);
    static ZorvAPIError localFile(FileError e);

    bool isBadStatus(std::int64_t code) const { return kind == Kind::badStatus && status == code; }
    // True for a bad status whose body text contains the text (a backend reason code).
    bool bodyContains(std::string_view text) const;

    bool operator==(const ZorvAPIError&) const = default;
};

std::string_view kindName(ZorvAPIError::Kind kind);
std::ostream& operator<<(std::ostream& os, const ZorvAPIError& e);

template <class T>
using APIResult = Result<T, ZorvAPIError>;

}  // namespace zorv
