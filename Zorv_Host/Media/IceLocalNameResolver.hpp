#pragma once
// Resolves the ".local" names that a browser's ICE candidates carry in place of their addresses
// (browsers hide their host addresses behind mDNS names), outside the ICE agent, so that a lookup
// never holds or reaches a session's peer connection.
//
// A lookup is a blocking call to the system resolver (nss-mdns answers where the desktop runs an
// mDNS responder); where nothing answers it returns only after the resolver's time-out, seconds
// after a short session has ended, and it cannot be cancelled. So lookups run on threads that hold
// nothing but the resolver's shared state: once close() has returned, nothing is delivered any
// more, queued lookups are dropped, and a lookup under way finishes on its own and delivers
// nothing. The host does not wait for it; it only outlives the session. The lookups of every
// resolver of the process share at most kMaxLookupThreads threads, taking turns by connection, so
// sessions that end one after another leave no more than that many lookups behind; a live
// connection's lookup may wait behind them for up to the resolver's time-out. A thread ends when
// nothing waits, so idle resolvers hold no thread.
//
// Owned by one peer connection. resolve() and close() may be called on any thread; `deliver` is
// called on the worker thread, never after close() has returned, and never while close() waits
// (close() waits for a delivery under way, never for a lookup).
// A peer chooses the names: only names that look like a host name under ".local" are looked up,
// and a peer connection gets at most kMaxNames of them and kMaxWaiting waiting candidates.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zorv {

class IceLocalNameResolver {
public:
    // The numeric address (IPv4 or IPv6) a host name resolves to, or nothing; may block.
    using Lookup = std::function<std::optional<std::string>(const std::string& name)>;
    // A candidate line (without "a=") with the resolved address in place of the name.
    using Deliver = std::function<void(unsigned mline, const std::string& line)>;

    static constexpr std::size_t kMaxNames = 8;
    static constexpr std::size_t kMaxWaiting = 32;
    // The lookups of every resolver of the process run on at most this many threads at once.
    static constexpr std::size_t kMaxLookupThreads = 4;

    explicit IceLocalNameResolver(Deliver deliver, Lookup lookup = systemLookup);
    ~IceLocalNameResolver();
    IceLocalNameResolver(const IceLocalNameResolver&) = delete;
    IceLocalNameResolver& operator=(const IceLocalNameResolver&) = delete;

    // The ".local" name in place of a candidate line's address ("candidate:…" with or without
    // "a="), or nothing when the line gives an address (or no address at all).
    static std::optional<std::string> localName(std::string_view candidateLine);

    enum class Outcome { queued, badName, tooMany, closed };
    // Queues a candidate whose address is a ".local" name (see localName).
    Outcome resolve(unsigned mline, std::string candidateLine);

    // Stops delivering; returns at once, or after a delivery under way.
    void close();

    // getaddrinfo, first address of any family.
    static std::optional<std::string> systemLookup(const std::string& name);

private:
    struct State;
    struct Shared;
    static void lookUpOne(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
};

}  // namespace zorv
