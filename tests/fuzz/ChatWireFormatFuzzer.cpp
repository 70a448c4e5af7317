// libFuzzer target for the agents' chat frames: any text classifies without throwing or crashing,
// and a request frame built from any text either is valid JSON that carries the text back, or is
// refused as not encodable exactly when the text is not UTF-8.

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "Platform/Encoding.hpp"
#include "ZorvAI/Chat/ZorvAIChatWireFormat.hpp"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace W = zorv::ZorvAIChatWireFormat;
    const std::string text(reinterpret_cast<const char*>(data), size);

    const auto inbound = W::parseOpenClawInbound(text, 50);
    check((inbound.kind == W::OpenClawInbound::Kind::chat) == inbound.event.has_value());
    std::ostringstream printed;
    printed << inbound;
    (void)std::hash<W::OpenClawInbound>{}(inbound);

    zorv::ZorvAIOutboundMessage message{text, {}, "key"};
    const auto frame = W::openClawChatSendFrame("1", "agent:main:main", message, "low", 30000);
    check(frame.ok() == zorv::isValidUtf8(text));
    if (frame) check(nlohmann::json::parse(*frame)["params"]["message"] == text);

    const auto structured = W::parseHermesStructuredInbound(text);
    std::ostringstream structuredPrinted;
    structuredPrinted << structured;
    const auto prompt = W::hermesPromptSubmitFrame("w1", "s", text);
    check(prompt.ok() == zorv::isValidUtf8(text));
    if (prompt) check(nlohmann::json::parse(*prompt)["params"]["text"] == text);
    check(zorv::isValidUtf8(W::hermesDelta(text).get<zorv::ZorvAIChatDelta>()->text));

    (void)W::extractMediaPaths(text);
    (void)W::strippingMediaMarkers(text);
    (void)W::extractImagePath(text);
    return 0;
}
