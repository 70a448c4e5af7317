#pragma once
// AppUpdatePolicyCheckState: where a client application's update check stands, taken as a whole:
// not started, under way, answered by the backend, answered that the policy cannot be evaluated now
// (HTTP 503), or failed. It decides whether a new remote session may start, whether a block is
// known, and what the user is told (title, detail, where the update is and the button that leads
// there, and the whole message shown when a session start is refused).
//
// The owner of the update check decides when the state moves and what `cachedAllow` is (whether an
// earlier check allowed this build); the state never looks at errors itself. An immutable value;
// any thread.

#include <optional>
#include <ostream>
#include <string>
#include <variant>

#include "ZorvShared/API/AppUpdatePolicyRecords.hpp"
#include "ZorvShared/API/ConnectionRecoveryMessage.hpp"

namespace zorv {

class AppUpdatePolicyCheckState {
public:
    // A lookup returned the backend's answer for this build.
    struct Checked {
        AppUpdatePolicyResponse response;
        bool operator==(const Checked&) const = default;
    };
    // The backend answered that it cannot evaluate the policy now.
    struct Unavailable {
        AppUpdatePolicyUnavailable body;
        bool cachedAllow = false;
        bool operator==(const Unavailable&) const = default;
    };
    // The lookup failed; `message` is the failure text shown to the user.
    struct Failed {
        std::string message;
        bool cachedAllow = false;
        bool operator==(const Failed&) const = default;
    };
    struct Idle {
        bool operator==(const Idle&) const = default;
    };
    struct Checking {
        bool operator==(const Checking&) const = default;
    };
    using Value = std::variant<Checked, Unavailable, Failed, Idle, Checking>;

    AppUpdatePolicyCheckState() : value_(Idle{}) {}
    AppUpdatePolicyCheckState(Value value) : value_(std::move(value)) {}

    static AppUpdatePolicyCheckState checked(AppUpdatePolicyResponse response) { return Value{Checked{std::move(response)}}; }
    static AppUpdatePolicyCheckState unavailable(AppUpdatePolicyUnavailable body, bool cachedAllow) {
        return Value{Unavailable{std::move(body), cachedAllow}};
    }
    static AppUpdatePolicyCheckState failed(std::string message, bool cachedAllow) {
        return Value{Failed{std::move(message), cachedAllow}};
    }
    static AppUpdatePolicyCheckState idle() { return Value{Idle{}}; }
    static AppUpdatePolicyCheckState checking() { return Value{Checking{}}; }

    const Value& value() const { return value_; }

    // May a new remote session start under this state.
    bool allowsNewSessionStart() const;
    // Is it known that a new session must be refused. Neither this nor allowsNewSessionStart holds
    // while no answer is in (idle, checking): a session start then waits for the check.
    bool hasKnownBlockForNewSessionStart() const;
    std::string title() const;
    std::string detail() const;
    // The answer when it offers an optional update.
    std::optional<AppUpdatePolicyResponse> optionalUpdatePolicy() const;
    // Where the user gets the update; known only from an answer.
    std::optional<AppUpdateDestination> updateDestination() const;
    std::string handoffLabel() const;
    // What the user is told when a session start is refused because of the update check.
    ConnectionRecoveryMessage recoveryMessage() const;

    bool operator==(const AppUpdatePolicyCheckState&) const = default;

private:
    Value value_;
};

std::ostream& operator<<(std::ostream& os, const AppUpdatePolicyCheckState& state);

}  // namespace zorv
