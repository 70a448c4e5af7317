#pragma once
// Payloads of the AI tunnel with which a client learns which AI agent the host offers, chooses an
// agent kind and asks the host to start an agent's dashboard. The relayed HTTP, WebSocket and file
// traffic is in ControlAITunnelMessages.hpp.
// Used through their ControlMessage names (ControlMessage::ZorvAIProviderInfo, ...).

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ZorvShared/Wire/Record.hpp"
#include "ZorvShared/Wire/Union.hpp"

namespace zorv::control {

struct ZorvAIProviderInfoRequest {
    // A ZorvAIProvider raw value ("claw", "hermes"); other text is ignored by the host, so it is
    // kept as text rather than decoded as an enumeration.
    std::optional<std::string> preferredProvider;
};
ZORV_RECORD(ZorvAIProviderInfoRequest, preferredProvider)

// The name carried by the header and cookie styles of AuthHeader.
struct AuthHeaderName {
    static constexpr bool zorvLabelledCase = true;
    std::string name;
};
ZORV_RECORD(AuthHeaderName, name)

struct ZorvAIProviderInfo {
    // How the agent expects its token: {"bearer":{}}, {"header":{"name":"X"}}, {"basic":{}},
    // {"cookie":{"name":"c"}} or {"none":{}}.
    struct AuthHeader {
        enum class Case { bearer, header, basic, cookie, none };
        using Value = std::variant<std::monostate, AuthHeaderName, std::monostate, AuthHeaderName, std::monostate>;
        Value value{std::in_place_index<4>};  // none

        static AuthHeader bearer() { return AuthHeader{Value(std::in_place_index<0>)}; }
        static AuthHeader header(std::string name) { return AuthHeader{Value(std::in_place_index<1>, AuthHeaderName{std::move(name)})}; }
        static AuthHeader basic() { return AuthHeader{Value(std::in_place_index<2>)}; }
        static AuthHeader cookie(std::string name) { return AuthHeader{Value(std::in_place_index<3>, AuthHeaderName{std::move(name)})}; }
        static AuthHeader none() { return AuthHeader{}; }

        Case kind() const { return static_cast<Case>(value.index()); }
        // The header or cookie name; nothing for the other cases.
        std::optional<std::string> name() const {
            if (const auto* n = std::get_if<1>(&value)) return n->name;
            if (const auto* n = std::get_if<3>(&value)) return n->name;
            return std::nullopt;
        }
    };

    struct AvailableProvider {
        std::string id;           // "claw" or "hermes"
        std::string displayName;  // "OpenClaw" or "Atomic Hermes"
        bool installed = true;    // true when absent on reading
        bool selected = false;    // false when absent on reading
    };

    std::optional<std::string> provider;
    std::optional<std::string> providerDisplayName;
    std::string webPath = "/";
    std::optional<std::string> webFragment;  // without "#"
    AuthHeader authHeader;
    std::optional<std::string> token;
    std::optional<std::vector<AvailableProvider>> availableProviders;
    bool webRenderable = true;  // true when absent on reading
};
ZORV_UNION(ZorvAIProviderInfo::AuthHeader, ::zorv::wire::UnionForm::singleKey, "", "", "bearer", "header", "basic",
           "cookie", "none")
ZORV_RECORD_FIELDS(ZorvAIProviderInfo::AvailableProvider,
                   ::zorv::wire::field("id", &ZorvAIProviderInfo::AvailableProvider::id),
                   ::zorv::wire::field("displayName", &ZorvAIProviderInfo::AvailableProvider::displayName),
                   ::zorv::wire::fieldOr("installed", &ZorvAIProviderInfo::AvailableProvider::installed, true),
                   ::zorv::wire::fieldOr("selected", &ZorvAIProviderInfo::AvailableProvider::selected, false))
ZORV_RECORD_FIELDS(ZorvAIProviderInfo, ::zorv::wire::field("provider", &ZorvAIProviderInfo::provider),
                   ::zorv::wire::field("providerDisplayName", &ZorvAIProviderInfo::providerDisplayName),
                   ::zorv::wire::field("webPath", &ZorvAIProviderInfo::webPath),
                   ::zorv::wire::field("webFragment", &ZorvAIProviderInfo::webFragment),
                   ::zorv::wire::field("authHeader", &ZorvAIProviderInfo::authHeader),
                   ::zorv::wire::field("token", &ZorvAIProviderInfo::token),
                   ::zorv::wire::field("availableProviders", &ZorvAIProviderInfo::availableProviders),
                   ::zorv::wire::fieldOr("webRenderable", &ZorvAIProviderInfo::webRenderable, true))

struct ZorvAISelectProvider {
    std::string provider;
};
ZORV_RECORD(ZorvAISelectProvider, provider)

struct ZorvAILaunchDashboard {
    std::string provider;  // only "hermes" has an effect
};
ZORV_RECORD(ZorvAILaunchDashboard, provider)

}  // namespace zorv::control
