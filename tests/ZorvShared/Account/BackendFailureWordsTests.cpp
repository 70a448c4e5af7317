// What a person reads of a failed call to the Zorv server, for each kind of call: the sign-in sheet's
// words for a code request and a code check, and the account's other calls (the device list's
// actions). The server's raw answer never shows: of a body only a human message does.

#include <gtest/gtest.h>

#include "ZorvShared/Account/BackendFailureWords.hpp"

namespace zorv {
namespace {

using Call = BackendFailureWords::Call;
constexpr std::string_view kBase = "https://api.example.test";

// This build signs in only by e-mailed code: its refusals send the user to no other method.
constexpr const char* kUnavailable = "Email sign-in is temporarily unavailable. Try again in a few minutes.";
constexpr const char* kTooMany = "Too many sign-in attempts. Wait an hour and try again.";

// A sign-in answer whose refresh token is null, as the decoder reports it.
ZorvAPIError undecodable() {
    return ZorvAPIError::decoding(wire::DecodeError{wire::DecodeError::Kind::valueNotFound,
                                                    {wire::CodingKey::key("refreshToken")},
                                                    "Expected String value but found null instead."});
}

ZorvAPIError transportFailure(http::ErrorKind kind) {
    return ZorvAPIError::transport(http::Error{kind, "the socket was closed due to a timeout"});
}

TEST(BackendFailureWords, EachCallSaysWhatHappenedInWords) {
    const std::string network = "Network error (api.example.test). Check your connection and try again.";
    const struct {
        const char* what;
        Call call;
        ZorvAPIError error;
        std::string shown;
    } cases[] = {
        // Asking for a code: the sheet's own words.
        {"unavailable", Call::requestCode, ZorvAPIError::badStatus(503, "down"),
         kUnavailable},
        {"too many", Call::requestCode, ZorvAPIError::badStatus(429, std::nullopt), kTooMany},
        {"a JSON refusal shows its message", Call::requestCode,
         ZorvAPIError::badStatus(400, R"({"error":"bad_email","message":"That address cannot get mail."})"),
         "That address cannot get mail."},
        {"a JSON refusal without a message", Call::requestCode,
         ZorvAPIError::badStatus(400, R"({"error":"bad_email"})"), "Something went wrong. Please try again."},
        {"a plain-text refusal", Call::requestCode, ZorvAPIError::badStatus(400, "Address not allowed.\n"),
         "Address not allowed."},
        {"a page of markup", Call::requestCode,
         ZorvAPIError::badStatus(502, "<html><body>Bad gateway</body></html>"),
         "Something went wrong. Please try again."},
        {"no body", Call::requestCode, ZorvAPIError::badStatus(500, std::nullopt),
         "Something went wrong. Please try again."},
        {"request timed out", Call::requestCode, transportFailure(http::ErrorKind::timedOut),
         "Sending the code timed out. Check your connection and try again."},
        {"no connection", Call::requestCode, transportFailure(http::ErrorKind::cannotConnect), network},
        // The server answered: no network words.
        {"a 401 on the request", Call::requestCode, ZorvAPIError::unauthorised(),
         "Something went wrong. Please try again."},
        {"an answer that does not decode", Call::requestCode, undecodable(),
         "Zorv server response could not be decoded. Try again."},
        // Nothing reached the network: no network words either.
        {"a request that could not be encoded", Call::requestCode,
         ZorvAPIError::encoding(wire::EncodeError{{}, "a number that is not finite"}),
         "The request could not be sent."},

        // Checking the code.
        {"wrong code", Call::checkCode,
         ZorvAPIError::badStatus(400, R"({"error":"invalid_code","message":"The code is not right."})"),
         "That code isn't right. Double-check and try again."},
        {"a 401", Call::checkCode, ZorvAPIError::unauthorised(),
         "That code isn't right. Double-check and try again."},
        {"expired", Call::checkCode, ZorvAPIError::badStatus(410, "gone"),
         "This code has expired. Request a new one."},
        {"expired by name", Call::checkCode, ZorvAPIError::badStatus(400, R"({"error":"expired_code"})"),
         "This code has expired. Request a new one."},
        {"a used or unknown code request", Call::checkCode,
         ZorvAPIError::badStatus(400,
                                 R"({"error":"invalid_request","message":"Unknown or used code request."})"),
         "Session expired \u2014 please request a new code."},
        {"check timed out: the code may be used", Call::checkCode,
         transportFailure(http::ErrorKind::timedOut),
         "Checking the code timed out. Check your connection, then try again or request a new code."},
        {"too many checks", Call::checkCode, ZorvAPIError::badStatus(429, "slow down"), kTooMany},
        // A 2xx answer to the check that does not decode: the server took the code.
        {"an accepted check whose answer does not decode", Call::checkCode, undecodable(),
         "Your code was accepted, but Zorv couldn't finish signing in. Zorv server response could not be "
         "decoded. Try signing in again."},
        {"a port holding 401 is not a wrong code", Call::checkCode,
         ZorvAPIError::transport(http::Error{http::ErrorKind::connectionLost, "read 127.0.0.1:44010: reset"}),
         network},
        {"a local file not written", Call::checkCode,
         ZorvAPIError::localFile(FileError{28, "write /home/u/Downloads/a.bin: No space left on device"}),
         "write /home/u/Downloads/a.bin: No space left on device"},

        // The account's other calls.
        {"server trouble", Call::account, ZorvAPIError::badStatus(500, "down"),
         "The Zorv server had a problem (HTTP 500). Try again later."},
        {"a refusal with a message", Call::account,
         ZorvAPIError::badStatus(403, R"({"error":"forbidden","message":"Only the owner can do that."})"),
         "Only the owner can do that."},
        {"a refusal without one", Call::account, ZorvAPIError::badStatus(404, std::nullopt),
         "The Zorv server refused the request (HTTP 404)."},
        {"not HTTP", Call::account, ZorvAPIError::badStatus(-1, std::nullopt),
         "Zorv server response could not be decoded. Try again."},
        {"an answer that does not decode", Call::account, undecodable(),
         "Zorv server response could not be decoded. Try again."},
        {"signed out", Call::account, ZorvAPIError::unauthorised(),
         "The Zorv server no longer accepts this sign-in. Sign in again."},
        {"slow server", Call::account, transportFailure(http::ErrorKind::timedOut),
         "The Zorv server did not answer in time. Check your connection and try again."},
        {"unreachable", Call::account, transportFailure(http::ErrorKind::cannotConnect), network},

        // What the account controller found wrong itself: the server refused nothing.
        {"a sign-in answer without a refresh token", Call::account,
         ZorvAPIError::badStatus(401, R"({"error":"missing_refresh_token"})"),
         "The Zorv server's sign-in answer had no refresh token. Try signing in again."},
        {"a sign-in the server did not bind to the device", Call::account,
         ZorvAPIError::badStatus(403, R"({"error":"device_token_required"})"),
         "The Zorv server did not give this device a sign-in of its own. Try signing in again."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string shown = BackendFailureWords::text(c.call, c.error, kBase);
        EXPECT_EQ(shown, c.shown);
        // Nothing of the answer's form or of the socket's report.
        for (const char* raw : {"{", "HTTP 400", "badStatus", "socket", "\"error\"", "_token"})
            EXPECT_EQ(shown.find(raw), std::string::npos) << raw;
        // Network words only where the exchange did not complete.
        if (c.error.kind != ZorvAPIError::Kind::transport) {
            EXPECT_EQ(shown.find("Network error"), std::string::npos);
        }
    }
    // Without a host in the base URL the network text names the server.
    EXPECT_EQ(BackendFailureWords::networkText("not a url"),
              "Network error (server). Check your connection and try again.");
}

}  // namespace
}  // namespace zorv
