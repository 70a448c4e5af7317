#pragma once
// BackendFailureWords: what a person reads when a call to the Zorv server failed. One wording serves
// every place that shows such a failure: the e-mail sign-in sheet, the account page, the tray's tool
// tip and menu, and the registered-device list. The words say what happened and what to do next; the
// server's own answer (a status line, a JSON body, a socket's error) is never shown as it came: the
// caller logs it. Of a refusal's body only a human message is shown: the "message" of a JSON error
// object ({"error": code, "message": text}), or a short body of plain text. A refusal the account
// controller makes itself (a sign-in answer without a refresh token) is told as what it found, never
// as the server's refusal. Network words are kept for an exchange that did not complete: an answer
// that arrived but cannot be read says so.
//
// Pure functions; any thread.

#include <optional>
#include <string>
#include <string_view>

#include "ZorvShared/API/ZorvAPIError.hpp"

namespace zorv {

struct BackendFailureWords {
    // What the failed call was for: the words of a refusal depend on it ("Too many sign-in attempts"
    // belongs to signing in, not to blocking a device).
    enum class Call {
        requestCode,  // asking for an e-mailed code
        checkCode,    // checking the code the user typed
        account,      // any other call for the signed-in account (device actions, restoring a session)
    };

    static std::string text(Call call, const ZorvAPIError& error, std::string_view baseURL);

    // The human message of a refusal's body, if it has one: the "message" of a JSON object, or a
    // body of plain text on one line of at most 200 bytes that is not JSON or markup.
    static std::optional<std::string> serverMessage(const ZorvAPIError& error);

    // "Network error (<host of the base URL, or server>). Check your connection and try again."
    static std::string networkText(std::string_view baseURL);
};

}  // namespace zorv
