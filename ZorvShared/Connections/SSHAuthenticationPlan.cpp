#include "ZorvShared/Connections/SSHAuthenticationPlan.hpp"

#include <algorithm>

#include "ZorvShared/Connections/ConnectionCredential.hpp"
#include "ZorvShared/Connections/ConnectionProfile.hpp"
#include "ZorvShared/Connections/SSHVault.hpp"

namespace zorv {

namespace {

using Method = SSHAuthenticationMethod;

bool filled(const std::optional<SecretBytes>& secret) {
    return secret && !secret->empty();
}

// The first present value, the empty text too.
template <class... T>
std::optional<std::string> firstPresent(const T&... candidates) {
    std::optional<std::string> out;
    ((out ? void() : void(out = candidates)), ...);
    return out;
}

}  // namespace

bool SSHAuthenticationPlan::allowsPassword() const {
    return std::any_of(methods.begin(), methods.end(),
                       [](Method m) { return m == Method::password || m == Method::keyboardInteractive; });
}

SSHProfileSettings ConnectionProfile::resolvedSSHSettings() const {
    return options.resolvedSSHSettings(id);
}

SSHAuthenticationPlan ConnectionProfile::sshAuthenticationPlan(const ConnectionCredential* credential,
                                                               const SSHVault& vault,
                                                               const std::string& fallbackUsername) const {
    const SSHProfileSettings settings = resolvedSSHSettings();
    const SSHIdentity* identity = settings.identityId ? vault.identity(*settings.identityId) : nullptr;
    const SSHKey* key = settings.keyId ? vault.key(*settings.keyId) : nullptr;
    if (!key && identity && identity->keyId) key = vault.key(*identity->keyId);

    const std::optional<std::string> none;
    SSHAuthenticationPlan plan;
    plan.username = firstPresent(identity ? identity->username : none, username).value_or(fallbackUsername);
    plan.credentialId = firstPresent(settings.credentialId, identity ? identity->credentialId : none,
                                     key ? key->credentialId : none)
                            .value_or(id);
    plan.keyId = firstPresent(settings.keyId, identity ? identity->keyId : none);
    plan.certificateId = firstPresent(settings.certificateId, identity ? identity->certificateId : none);

    const bool hasPassword = credential && filled(credential->password);
    const bool hasPrivateKey = credential && filled(credential->sshPrivateKeyPEM);
    std::vector<Method> methods;
    if (!settings.authenticationMethod) {
        methods.push_back(hasPrivateKey ? Method::privateKey : Method::password);
        if (hasPrivateKey && hasPassword) methods.push_back(Method::password);
    } else {
        const Method wished = sshAuthenticationMethod(settings.authenticationMethod);
        methods.push_back(wished);
        switch (wished) {
            case Method::password:
                if (!hasPassword)
                    plan.warnings.push_back("password auth selected but no password is stored for " +
                                            plan.credentialId);
                break;
            case Method::privateKey:
                if (!hasPrivateKey)
                    plan.warnings.push_back("private-key auth selected but no private key is stored for " +
                                            plan.credentialId);
                break;
            case Method::keyboardInteractive:
                plan.warnings.emplace_back(
                    "keyboard-interactive auth requires server support; Apple runtime can only answer "
                    "password-compatible challenges today");
                break;
            case Method::agent:
                if (hasPrivateKey) methods.push_back(Method::privateKey);
                plan.warnings.emplace_back(
                    "ssh-agent auth is recorded in the profile but is not implemented in the Apple runtime "
                    "yet");
                break;
        }
        if (hasPassword) methods.push_back(Method::password);
    }
    for (Method m : methods)
        if (std::find(plan.methods.begin(), plan.methods.end(), m) == plan.methods.end())
            plan.methods.push_back(m);
    return plan;
}

}  // namespace zorv
