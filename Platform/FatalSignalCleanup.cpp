#include "Platform/FatalSignalCleanup.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace zorv {

namespace {

// The handler reads only these: a slot is taken by flipping `taken`, armed by publishing a payload.
std::array<std::atomic<bool>, FatalSignalCleanup::kSlots> g_taken{};
std::array<std::atomic<FatalSignalCleanup::Payload*>, FatalSignalCleanup::kSlots> g_payloads{};

// A socket whose peer is gone must not raise SIGPIPE in the handler (that would end the process
// before the crash is described, under the wrong signal): send() with MSG_NOSIGNAL, write() for
// anything that is not a socket.
void writeAll(int fd, const char* data, std::size_t size) {
    bool socket = true;
    while (size > 0) {
        const ssize_t n = socket ? ::send(fd, data, size, MSG_NOSIGNAL) : ::write(fd, data, size);
        if (n < 0 && errno == ENOTSOCK) {
            socket = false;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

// Reads packets until one starts with `type`, or the wait is over. Only stack memory.
void awaitReply(int fd, unsigned char type, std::size_t packetSize, int waitMs) {
    char packet[64];
    if (packetSize == 0 || packetSize > sizeof packet) return;
    for (int guard = 0; guard < 256; ++guard) {
        std::size_t have = 0;
        while (have < packetSize) {
            pollfd p{fd, POLLIN, 0};
            const int ready = ::poll(&p, 1, waitMs);
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0) return;
            const ssize_t n = ::read(fd, packet + have, packetSize - have);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            have += static_cast<std::size_t>(n);
        }
        if (static_cast<unsigned char>(packet[0]) == type) return;
    }
}

}  // namespace

FatalSignalCleanup::Slot::Slot() {
    for (std::size_t i = 0; i < kSlots; ++i) {
        bool expected = false;
        if (g_taken[i].compare_exchange_strong(expected, true)) {
            index_ = static_cast<int>(i);
            return;
        }
    }
}

FatalSignalCleanup::Slot::~Slot() {
    if (index_ < 0) return;
    disarm();
    g_taken[static_cast<std::size_t>(index_)].store(false);
}

void FatalSignalCleanup::Slot::arm(Payload payload) {
    if (index_ < 0) return;
    replace(new Payload(std::move(payload)));
}

void FatalSignalCleanup::Slot::disarm() {
    replace(nullptr);
}

void FatalSignalCleanup::Slot::replace(Payload* next) {
    if (index_ < 0) {
        delete next;
        return;
    }
    g_payloads[static_cast<std::size_t>(index_)].store(next);
    // The payload just replaced may still be read by a handler that began before the store: it
    // lives on until the next change.
    retired_ = std::move(current_);
    current_.reset(next);
}

void FatalSignalCleanup::runFromSignalHandler() noexcept {
    for (auto& slot : g_payloads) {
        const Payload* payload = slot.load();
        if (!payload || payload->fd < 0) continue;
        writeAll(payload->fd, payload->bytes.data(), payload->bytes.size());
        if (payload->replyType)
            awaitReply(payload->fd, *payload->replyType, payload->packetSize,
                       static_cast<int>(payload->replyWait.count()));
    }
}

}  // namespace zorv
