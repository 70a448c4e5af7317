#include "ZorvShared/Account/AppleSignInParser.hpp"

#include "Platform/Encoding.hpp"

namespace zorv {

std::optional<AppleSignInPayload> AppleSignInParser::parse(const SignInAuthorization& authorization) {
    const auto* credential = std::get_if<AppleIDCredential>(&authorization.credential);
    if (!credential) return std::nullopt;
    if (!credential->identityToken || !isValidUtf8(*credential->identityToken)) return std::nullopt;

    AppleSignInPayload payload;
    payload.identityToken = *credential->identityToken;
    if (credential->authorizationCode && isValidUtf8(*credential->authorizationCode))
        payload.authorizationCode = credential->authorizationCode;
    if (credential->fullName) {
        std::string name;
        for (const auto& component : {credential->fullName->givenName, credential->fullName->familyName}) {
            if (!component || component->empty()) continue;
            if (!name.empty()) name += " ";
            name += *component;
        }
        if (!name.empty()) payload.fullName = std::move(name);
    }
    return payload;
}

}  // namespace zorv
