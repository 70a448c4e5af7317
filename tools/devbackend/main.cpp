// zorv-devbackend: a local backend for trying the host and for integration tests.

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "Platform/Files.hpp"
#include "tools/devbackend/DevBackend.hpp"

namespace {

const char* kUsage =
    "usage: zorv-devbackend [--port N] [--tls-cert FILE --tls-key FILE] [--db FILE] [--otp-code CODE]\n"
    "                       [--jwt-key-file FILE] [--turn-url URL]... [--turn-secret-file FILE]\n"
    "                       [--token-lifetime SECONDS]\n"
    "Serves the REST API, /v1/signal, /v1/host-relay and /v1/client-relay on 127.0.0.1.\n"
    "The signing key and the TURN secret are random per run unless read from a file\n"
    "(or ZORV_DEVBACKEND_JWT_KEY / ZORV_DEVBACKEND_TURN_SECRET).\n";

bool readSecret(const std::string& path, std::string& out) {
    auto text = zorv::readWholeFile(path, 4096);
    if (!text) return false;
    out = *text;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return !out.empty();
}

}  // namespace

int main(int argc, char** argv) {
    zorv::devbackend::DevBackendOptions options;
    options.port = 8787;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::cerr << arg << " needs a value\n" << kUsage;
                std::exit(2);
            }
            return argv[++i];
        };
        try {
            if (arg == "--port") {
                const int port = std::stoi(next());
                if (port < 0 || port > 65535) throw std::out_of_range("port");
                options.port = static_cast<std::uint16_t>(port);
            } else if (arg == "--tls-cert") {
                options.tlsCertificateFile = next();
            } else if (arg == "--tls-key") {
                options.tlsKeyFile = next();
            } else if (arg == "--db") {
                options.databaseFile = next();
            } else if (arg == "--otp-code") {
                options.otpCode = next();
            } else if (arg == "--jwt-key-file") {
                if (!readSecret(next(), options.jwtKey)) {
                    std::cerr << "cannot read the signing key file\n";
                    return 2;
                }
            } else if (arg == "--turn-url") {
                options.turnUrls.push_back(next());
            } else if (arg == "--turn-secret-file") {
                if (!readSecret(next(), options.turnSecret)) {
                    std::cerr << "cannot read the TURN secret file\n";
                    return 2;
                }
            } else if (arg == "--token-lifetime") {
                const long seconds = std::stol(next());
                if (seconds < 1) throw std::out_of_range("lifetime");
                options.accessTokenLifetime = std::chrono::seconds(seconds);
            } else if (arg == "--help" || arg == "-h") {
                std::cout << kUsage;
                return 0;
            } else {
                std::cerr << "unknown option " << arg << "\n" << kUsage;
                return 2;
            }
        } catch (const std::exception&) {
            std::cerr << "bad value for " << arg << "\n";
            return 2;
        }
    }
    if (options.jwtKey.empty())
        if (const char* key = std::getenv("ZORV_DEVBACKEND_JWT_KEY")) options.jwtKey = key;
    if (options.turnSecret.empty())
        if (const char* secret = std::getenv("ZORV_DEVBACKEND_TURN_SECRET")) options.turnSecret = secret;
    options.printLine = [](std::string_view line) {
        std::cout << "zorv-devbackend: " << line << std::endl;
    };

    // Block the stop signals before any thread starts, then wait for one here.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    zorv::devbackend::DevBackend backend(options);
    if (auto error = backend.start(); !error.empty()) {
        std::cerr << "zorv-devbackend: " << error << "\n";
        return 1;
    }
    std::cout << "zorv-devbackend: listening on " << backend.baseURL() << std::endl;
    int received = 0;
    sigwait(&signals, &received);
    backend.stop();
    return 0;
}
