#include "ZorvAI/Agents/ZorvAIEndpoint.hpp"

#include <functional>

#include "Platform/PlatformWords.hpp"

namespace zorv {

const ZorvAIEndpoint& ZorvAIEndpoint::local() {
    // The label is only shown, never stored: it names this computer in this platform's words.
    static const ZorvAIEndpoint endpoint{std::string(localId),
                                         std::string(kPlatformWords.ThisComputer),
                                         "127.0.0.1",
                                         Scheme::http,
                                         defaultClawPort,
                                         defaultHermesPort,
                                         true};
    return endpoint;
}

}  // namespace zorv

std::size_t std::hash<zorv::ZorvAIEndpoint>::operator()(const zorv::ZorvAIEndpoint& e) const noexcept {
    std::size_t h = 0;
    auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
    mix(std::hash<std::string>{}(e.id));
    mix(std::hash<std::string>{}(e.label));
    mix(std::hash<std::string>{}(e.host));
    mix(static_cast<std::size_t>(e.scheme));
    mix(std::hash<std::int64_t>{}(e.clawPort));
    mix(std::hash<std::int64_t>{}(e.hermesPort));
    mix(e.isLocalDefault ? 1 : 0);
    return h;
}
