#include "ZorvAI/Agents/ZorvAIHostProbe.hpp"

#include <arpa/inet.h>

namespace zorv {

ZorvAIHostProbe::ZorvAIHostProbe(Executor executor, std::shared_ptr<http::HttpClient> session)
    : session_(std::move(session)) {
    if (!session_) {
        http::ClientOptions options;
        options.profile = http::SessionProfile{probeTimeout, probeTimeout, false};
        session_ = std::make_shared<http::HttpClient>(std::move(executor), std::move(options));
    }
}

Task<ZorvAIHostStatus> ZorvAIHostProbe::probe(ZorvAIEndpoint endpoint, std::optional<std::string> token) {
    auto session = session_;  // the probe may outlive this object's owner's interest; the client may not
    std::string host = endpoint.host;
    in6_addr addr{};
    if (inet_pton(AF_INET6, host.c_str(), &addr) == 1) host = "[" + host + "]";
    auto url = http::Url::parse(std::string(enumName(endpoint.scheme)) + "://" + host + ":" +
                                std::to_string(endpoint.clawPort) + "/healthz");
    if (!url) co_return ZorvAIHostStatus::unreachable;
    http::Request request;
    request.url = std::move(*url);
    request.timeout = probeTimeout;
    request.maxResponseBytes = 1u << 20;
    if (token && !token->empty()) request.headers.emplace_back("Authorization", "Bearer " + *token);
    auto response = co_await session->send(std::move(request));
    if (!response) {
        if (response.error().kind == http::ErrorKind::notHttp) co_return ZorvAIHostStatus::unreachable;
        co_return ZorvAIHostStatusClassifier::classify(response.error(), endpoint.scheme);
    }
    co_return ZorvAIHostStatusClassifier::classify(response->status);
}

}  // namespace zorv
