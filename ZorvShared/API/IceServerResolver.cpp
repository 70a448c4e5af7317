#include "ZorvShared/API/IceServerResolver.hpp"

#include <exception>

#include "ZorvShared/API/ZorvAPIClient.hpp"

#ifndef ZORV_PUBLIC_STUN_URL
#define ZORV_PUBLIC_STUN_URL "stun:stun.l.google.com:19302"
#endif

namespace zorv {

const IceServerSpec& IceServerSpec::publicStun() {
    static const IceServerSpec entry = stun(ZORV_PUBLIC_STUN_URL);
    return entry;
}

IceServerSpec IceServerSpec::stun(std::string url) { return IceServerSpec{{std::move(url)}, std::nullopt, std::nullopt}; }

std::ostream& operator<<(std::ostream& os, const IceServerSpec& entry) {
    os << "IceServerSpec{urls=[";
    for (std::size_t i = 0; i < entry.urls.size(); ++i) os << (i ? ", " : "") << entry.urls[i];
    os << "]";
    if (entry.username) os << ", username=" << *entry.username;
    if (entry.credential) os << ", credential=<" << entry.credential->size() << " bytes>";
    return os << "}";
}

std::ostream& operator<<(std::ostream& os, const IceResolution& resolution) {
    if (resolution.needsVerification()) return os << "needsVerification";
    os << "servers(";
    const auto& list = *resolution.servers();
    for (std::size_t i = 0; i < list.size(); ++i) os << (i ? ", " : "") << list[i];
    return os << ")";
}

namespace IceServerResolver {

bool isDeviceNotTrusted(const ZorvAPIError& error) {
    return error.isBadStatus(403) && error.bodyContains("device_not_trusted");
}

std::vector<IceServerSpec> specs(const TurnCredentials& credentials, const IceServerSpec& stun) {
    std::vector<IceServerSpec> list{stun};
    // One entry carries every relay URL: they share the one user name and password. The expiry is
    // not needed: the list is built afresh for every peer connection.
    if (!credentials.urls.empty())
        list.push_back(IceServerSpec{credentials.urls, credentials.username, credentials.credential});
    return list;
}

IceResolution outcome(const APIResult<TurnCredentials>& fetched, const IceServerSpec& stun) {
    if (fetched.ok()) return IceResolution{specs(fetched.value(), stun)};
    if (isDeviceNotTrusted(fetched.error())) return IceResolution{IceResolution::NeedsVerification{}};
    return IceResolution{std::vector<IceServerSpec>{stun}};
}

std::vector<IceServerSpec> serverList(IceResolution resolution, const IceServerSpec& stun) {
    if (auto* list = std::get_if<std::vector<IceServerSpec>>(&resolution.value)) return std::move(*list);
    return {stun};
}

Task<IceResolution> resolveOutcome(FetchTurnCredentials fetchTurnCredentials, std::string deviceId,
                                   IceServerSpec stun) {
    std::optional<APIResult<TurnCredentials>> fetched;
    try {
        if (fetchTurnCredentials) fetched.emplace(co_await fetchTurnCredentials(std::move(deviceId)));
    } catch (const std::exception&) {
        // A fetch that throws is one more failed fetch: the session goes on without a relay.
    }
    if (!fetched) co_return IceResolution{std::vector<IceServerSpec>{std::move(stun)}};
    co_return outcome(*fetched, stun);
}

Task<std::vector<IceServerSpec>> resolve(FetchTurnCredentials fetchTurnCredentials, std::string deviceId,
                                         IceServerSpec stun) {
    IceResolution resolution = co_await resolveOutcome(std::move(fetchTurnCredentials), std::move(deviceId), stun);
    co_return serverList(std::move(resolution), stun);
}

Task<std::vector<IceServerSpec>> resolve(ZorvAPIClient& client, std::string deviceId, IceServerSpec stun,
                                         CancelToken token) {
    APIResult<TurnCredentials> fetched = co_await client.turnCredentials(std::move(deviceId), std::move(token));
    co_return serverList(outcome(fetched, stun), stun);
}

}  // namespace IceServerResolver

}  // namespace zorv
