#pragma once
// The provider service the host's AI tunnel uses by default: discovery of this computer's agents with
// an empty in-memory token store, the live WebSocket event feed, and an HTTP client for uploads, all
// on the given executor.

#include <memory>

#include "ZorvAI/Agents/ZorvAIService.hpp"

namespace zorv {

std::shared_ptr<ZorvAIService> makeLocalZorvAIService(Executor executor);

}  // namespace zorv
