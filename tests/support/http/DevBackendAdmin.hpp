#pragma once
// devBackendAdmin: one call to the dev backend's admin API (accounts, devices, ...) over a test's
// HttpClient, run to completion on the test's io_context. A failed call fails the test and gives an
// empty object, so the caller's next lookup finds nothing instead of throwing.

#include <string>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ZorvShared/API/HttpClient.hpp"
#include "http/RunTask.hpp"

namespace zorv::testing {

inline nlohmann::json devBackendAdmin(boost::asio::io_context& io, http::HttpClient& client,
                                      const std::string& baseURL, const std::string& method,
                                      const std::string& path, const nlohmann::json& body) {
    http::Request request;
    request.method = method;
    request.url = *http::Url::parse(baseURL + path);
    request.headers = {{"Content-Type", "application/json"}};
    request.body = body.dump();
    auto response = runTask(io, client.send(request));
    if (!response || !response->ok() || (*response)->status != 200) {
        ADD_FAILURE() << "admin " << path << " failed";
        return nlohmann::json::object();
    }
    return nlohmann::json::parse((*response)->body);
}

}  // namespace zorv::testing
