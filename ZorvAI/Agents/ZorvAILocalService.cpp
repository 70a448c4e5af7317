#include "ZorvAI/Agents/ZorvAILocalService.hpp"

#include "ZorvAI/Agents/ZorvAIDiscovery.hpp"
#include "ZorvAI/Agents/ZorvAILiveEventStream.hpp"

namespace zorv {

std::shared_ptr<ZorvAIService> makeLocalZorvAIService(Executor executor) {
    auto discovery = std::make_shared<ZorvAIDiscovery>(executor, ZorvAIEndpoint::local(),
                                                       std::make_shared<InMemoryZorvAIEndpointTokenStore>());
    auto events = std::make_shared<ZorvAILiveEventStream>(executor);
    auto uploads = std::make_shared<http::HttpClient>(executor);
    return std::make_shared<ZorvAIService>(std::move(discovery), std::move(events), std::move(uploads));
}

}  // namespace zorv
