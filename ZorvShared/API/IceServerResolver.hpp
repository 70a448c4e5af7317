#pragma once
// IceServerResolver: the ICE server list of one peer connection: a STUN entry, plus one TURN entry
// holding every relay URL the backend hands out for the device. It never fails: when the TURN
// credentials cannot be had, the list is the STUN entry alone, so a session still starts (without a
// relay). The one answer a caller may want to act on, a backend refusal because the device is not
// trusted (HTTP 403 naming "device_not_trusted"), is kept apart by the outcome forms so that the
// user can be asked to verify the device.
//
// The STUN entry is a parameter of every form. Its default, IceServerSpec::publicStun(), is the
// build setting ZORV_PUBLIC_STUN_URL (a public STUN server); tests and local tools pass a loopback
// entry instead, so nothing of theirs ever reaches outside the machine.
//
// Stateless; the coroutines run on the caller's executor and return there. Nothing is logged (the
// TURN password must never reach a log) and nothing is retried.

#include <concepts>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "Platform/CancelToken.hpp"
#include "Platform/Executor.hpp"
#include "ZorvShared/API/AccountRecords.hpp"
#include "ZorvShared/API/ZorvAPIError.hpp"

namespace zorv {

class ZorvAPIClient;

// One ICE server entry. username and credential are set for TURN only.
struct IceServerSpec {
    std::vector<std::string> urls;
    std::optional<std::string> username;
    std::optional<std::string> credential;

    // The build's public STUN entry ("stun:<host>:19302" unless the build says otherwise).
    static const IceServerSpec& publicStun();
    // A STUN entry for one URL (a loopback STUN server in tests).
    static IceServerSpec stun(std::string url);

    bool operator==(const IceServerSpec&) const = default;
};
// Prints the URLs and user name; never the credential.
std::ostream& operator<<(std::ostream& os, const IceServerSpec& spec);

// The outcome of one resolution: use these servers, or the backend refused TURN credentials
// because the device is not trusted yet.
struct IceResolution {
    struct NeedsVerification {
        bool operator==(const NeedsVerification&) const = default;
    };
    std::variant<std::vector<IceServerSpec>, NeedsVerification> value;

    const std::vector<IceServerSpec>* servers() const { return std::get_if<std::vector<IceServerSpec>>(&value); }
    bool needsVerification() const { return std::holds_alternative<NeedsVerification>(value); }
    bool operator==(const IceResolution&) const = default;
};
std::ostream& operator<<(std::ostream& os, const IceResolution& resolution);

// Anything that hands out this device's TURN credentials the way the account controller does.
template <class T>
concept TurnCredentialSource = requires(T& source, std::string deviceId) {
    { source.turnCredentials(std::move(deviceId)) } -> std::same_as<Task<APIResult<TurnCredentials>>>;
};

namespace IceServerResolver {

using FetchTurnCredentials = std::function<Task<APIResult<TurnCredentials>>(std::string deviceId)>;

// True exactly for HTTP 403 whose body contains "device_not_trusted" (case-sensitive).
bool isDeviceNotTrusted(const ZorvAPIError& error);

// The STUN entry, then one entry with every TURN URL when the credentials carry any.
std::vector<IceServerSpec> specs(const TurnCredentials& credentials, const IceServerSpec& stun);
// The outcome of one fetch: servers on success, needsVerification for an untrusted device, else
// the STUN entry alone.
IceResolution outcome(const APIResult<TurnCredentials>& fetched, const IceServerSpec& stun);
// The server list of an outcome: needsVerification becomes the STUN entry alone.
std::vector<IceServerSpec> serverList(IceResolution resolution, const IceServerSpec& stun);

// Over a fetch function. A fetch that throws counts as a failed fetch.
Task<IceResolution> resolveOutcome(FetchTurnCredentials fetchTurnCredentials, std::string deviceId,
                                   IceServerSpec stun = IceServerSpec::publicStun());
Task<std::vector<IceServerSpec>> resolve(FetchTurnCredentials fetchTurnCredentials, std::string deviceId,
                                         IceServerSpec stun = IceServerSpec::publicStun());

// Over the backend client directly: no token refresh of its own.
Task<std::vector<IceServerSpec>> resolve(ZorvAPIClient& client, std::string deviceId,
                                         IceServerSpec stun = IceServerSpec::publicStun(), CancelToken token = {});

// Over the account controller (or anything shaped like it), which repairs an expired access token
// before it gives up. The source must outlive the returned task.
template <TurnCredentialSource Source>
Task<IceResolution> resolveOutcome(Source& source, std::string deviceId,
                                   IceServerSpec stun = IceServerSpec::publicStun()) {
    co_return co_await resolveOutcome(
        [&source](std::string id) -> Task<APIResult<TurnCredentials>> { return source.turnCredentials(std::move(id)); },
        std::move(deviceId), std::move(stun));
}

template <TurnCredentialSource Source>
Task<std::vector<IceServerSpec>> resolve(Source& source, std::string deviceId,
                                         IceServerSpec stun = IceServerSpec::publicStun()) {
    IceResolution resolution = co_await resolveOutcome(source, std::move(deviceId), stun);
    co_return serverList(std::move(resolution), stun);
}

}  // namespace IceServerResolver

}  // namespace zorv
