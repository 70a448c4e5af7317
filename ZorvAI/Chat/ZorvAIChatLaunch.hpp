#pragma once
// ZorvAIChatLaunch: the decisions an agent pane needs before a chat exists: whether chat is possible
// for a discovered connection (and the text that says why not), what the pane shows for the launch
// mode the user picked, which transport reaches the agent directly, and where a local Hermes agent
// finds staged attachments. Pure functions over values, callable from any thread; the embedding app
// calls them.
//
// Staged attachments are the user's files: they go under the user's private runtime folder as
// "zorv-ai-staged/<UUID>/<name>", every folder 0700 and checked to be the user's own and no symbolic
// link, each file created 0600 and never over an existing one. They are never deleted by the chat.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "Platform/Hashing.hpp"
#include "ZorvAI/Chat/HermesStructuredChatSession.hpp"
#include "ZorvAI/Chat/ZorvAIChatWireFormat.hpp"
#include "ZorvShared/DesignSystem/SymbolName.hpp"
#include "ZorvShared/Wire/Enum.hpp"

namespace zorv {

// How the user wants to reach an agent.
enum class ZorvAILaunchMode { webUI, chat };
ZORV_ENUM(ZorvAILaunchMode, webUI, chat)
std::string_view title(ZorvAILaunchMode mode);
// The name of the system symbol shown with the mode.
SymbolName symbolImage(ZorvAILaunchMode mode);

struct ZorvAIChatAvailability {
    std::optional<std::string> reason;  // absent: available

    static ZorvAIChatAvailability available() { return {}; }
    static ZorvAIChatAvailability unavailable(std::string why) { return {std::move(why)}; }
    bool isAvailable() const { return !reason; }
    const std::optional<std::string>& unavailableReason() const { return reason; }
    bool operator==(const ZorvAIChatAvailability&) const = default;
};

// What an agent pane shows.
struct ZorvAIPaneContentMode {
    enum class Kind { gatewayGate, chat, webView };
    Kind kind = Kind::webView;
    ZorvAIProvider provider = ZorvAIProvider::claw;  // gatewayGate only

    static ZorvAIPaneContentMode gatewayGate(ZorvAIProvider p) { return {Kind::gatewayGate, p}; }
    static ZorvAIPaneContentMode chat() { return {Kind::chat, ZorvAIProvider::claw}; }
    static ZorvAIPaneContentMode webView() { return {Kind::webView, ZorvAIProvider::claw}; }
    bool operator==(const ZorvAIPaneContentMode&) const = default;
};
std::ostream& operator<<(std::ostream& os, const ZorvAIPaneContentMode& mode);

namespace ZorvAIChatLaunch {

inline constexpr std::string_view hermesGatewayOnlyText =
    "Atomic Hermes is running gateway-only and serves no chat endpoint. Start the dashboard with --tui, or use Web "
    "UI.";
inline constexpr std::string_view openClawNoEndpointText =
    "Zorv couldn't detect OpenClaw's chat endpoint yet. Use Web UI, or click Reload once OpenClaw has finished "
    "starting.";

// How the direct OpenClaw transport introduces itself.
ZorvAIChatWireFormat::OpenClawClientIdentity directClientIdentity();

ZorvAIChatAvailability availability(const ZorvAIProviderConnection& connection);
ZorvAIPaneContentMode paneContentMode(const ZorvAIProviderConnection& connection, ZorvAILaunchMode launchMode);
// The transport for reaching the agent directly, with the product's WebSocket client on executor
// (which also runs the sessions' readers). It does not consult availability: ask that first.
std::shared_ptr<ZorvAIChatTransport> makeTransport(const ZorvAIProviderConnection& connection, Executor executor);

// Stages one attachment for an agent on this computer, on the blocking pool: its path, or nothing.
extern const ZorvAIAttachmentStager localFileStager;

// The stager's work in a given runtime folder: "<runtimeFolder>/zorv-ai-staged/<UUID>/<name>", where
// name is the file name's last path component ("attachment" when that is empty). Blocks.
std::optional<std::filesystem::path> stageFile(const std::filesystem::path& runtimeFolder, std::string_view fileName,
                                               std::string_view bytes);

}  // namespace ZorvAIChatLaunch

}  // namespace zorv

template <>
struct std::hash<zorv::ZorvAIChatAvailability> {
    std::size_t operator()(const zorv::ZorvAIChatAvailability& v) const { return zorv::hashValues(v.reason); }
};
template <>
struct std::hash<zorv::ZorvAIPaneContentMode> {
    std::size_t operator()(const zorv::ZorvAIPaneContentMode& v) const {
        return zorv::hashValues(v.kind, v.kind == zorv::ZorvAIPaneContentMode::Kind::gatewayGate ? v.provider
                                                                                                  : zorv::ZorvAIProvider::claw);
    }
};
