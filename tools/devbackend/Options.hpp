#pragma once
// Settings of one dev backend instance (command line or test fixture).

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorv::devbackend {

struct DevBackendOptions {
    std::uint16_t port = 0;  // 0: an ephemeral port
    std::string bindAddress = "127.0.0.1";
    std::string tlsCertificateFile;  // both set: serve HTTPS and WSS
    std::string tlsKeyFile;
    std::string databaseFile;             // empty: memory only
    std::optional<std::string> otpCode;   // fixed sign-in code; random per request otherwise
    std::string jwtKey;                   // empty: random per run
    std::vector<std::string> turnUrls;    // empty: TURN credentials carry no URL
    std::string turnSecret;               // empty: random per run
    std::chrono::seconds turnCredentialLifetime{3600};
    std::chrono::seconds accessTokenLifetime{3600};
    std::chrono::seconds refreshTokenLifetime{30 * 24 * 3600};
    std::size_t maxBodyBytes = 8 * 1024 * 1024;
    std::int64_t maxTransferBytes = 256 * 1024 * 1024;
    std::int64_t transferChunkBytes = 1024 * 1024;
    std::int64_t maxAccountTransferBytes = 512 * 1024 * 1024;  // held across an account's transfers
    // A transfer nobody has uploaded to or downloaded from for this long is deleted: a client that
    // downloads a relayed file and goes away must not hold one of the account's transfer slots.
    std::chrono::seconds transferIdleLifetime{15 * 60};
    // What one account's WebSockets may have queued for sending, together; past it the socket
    // that overflows it is closed.
    std::size_t maxAccountQueuedBytes = 128 * 1024 * 1024;
    std::size_t maxConnections = 1024;  // open TCP connections; more wait in the listen queue
    // An HTTP connection that brings no whole request for this long is closed.
    std::chrono::seconds idleConnectionLimit{120};
    // Where the sign-in codes and start-up lines go (stdout in the program).
    std::function<void(std::string_view)> printLine;
};

}  // namespace zorv::devbackend
