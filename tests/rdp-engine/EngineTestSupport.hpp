#pragma once
// Shared helpers of the RDP engine tests: a recorder behind the engine's callbacks, short durations,
// and loopback peers (a closed port, a server that accepts and never answers, one that resets).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "zorv_rdp_internal.h"

namespace zorv::rdptest {

struct StatusEvent {
    int status;
    std::string message;
};

struct CertQuestion {
    std::string host, commonName, subject, issuer, fingerprint;
    uint32_t port = 0;
    uint32_t mismatch = 0;
};

// Records what the engine reports; waits are bounded by a condition variable, never by sleeping.
class Recorder {
public:
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<StatusEvent> statuses;
    std::vector<CertQuestion> questions;
    std::vector<std::string> clipboard;
    const void* lastClipboardBuffer = nullptr;  // where the engine held the last text it delivered
    uint32_t frameWidth = 0, frameHeight = 0, frameStride = 0;
    int frames = 0;
    std::vector<uint8_t> lastFrame;
    int32_t certAnswer = 0;                          // what on_cert_verify returns
    std::function<void()> onQuestion;                // runs inside on_cert_verify
    std::atomic<bool> ownerGone{false};               // set by the test after free returned
    std::atomic<int> callbacksAfterFree{0};

    static void onFrame(void* user, const uint8_t* px, uint32_t w, uint32_t h, uint32_t stride, int32_t, int32_t,
                        int32_t, int32_t) {
        auto* r = static_cast<Recorder*>(user);
        r->noteCall();
        std::lock_guard lock(r->mutex);
        r->frameWidth = w;
        r->frameHeight = h;
        r->frameStride = stride;
        r->lastFrame.assign(px, px + size_t(stride) * h);
        r->frames++;
        r->changed.notify_all();
    }
    static void onClipboard(void* user, const char* text) {
        auto* r = static_cast<Recorder*>(user);
        r->noteCall();
        std::lock_guard lock(r->mutex);
        r->clipboard.emplace_back(text);
        r->lastClipboardBuffer = text;
        r->changed.notify_all();
    }
    static void onStatus(void* user, zorv_rdp_status status, const char* message) {
        auto* r = static_cast<Recorder*>(user);
        r->noteCall();
        std::lock_guard lock(r->mutex);
        r->statuses.push_back({status, message ? message : ""});
        r->changed.notify_all();
    }
    static int32_t onCert(void* user, const char* host, uint32_t port, const char* cn, const char* subject,
                          const char* issuer, const char* fp, uint32_t mismatch) {
        auto* r = static_cast<Recorder*>(user);
        r->noteCall();
        std::function<void()> hook;
        int32_t answer;
        {
            std::lock_guard lock(r->mutex);
            r->questions.push_back({host, cn, subject, issuer, fp, port, mismatch});
            r->changed.notify_all();
            hook = r->onQuestion;
            answer = r->certAnswer;
        }
        if (hook) hook();
        return answer;
    }

    void install(zorv_rdp_session* s) {
        zorv_rdp_callbacks cb{onFrame, onClipboard, onStatus, onCert, nullptr};
        zorv_rdp_session_set_callbacks_struct(s, this, &cb);
    }

    template <class Pred>
    bool waitFor(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, limit, [&] { return pred(); });
    }
    bool hasStatus(int status, const std::string& message = {}) {
        for (auto& e : statuses)
            if (e.status == status && (message.empty() || e.message == message)) return true;
        return false;
    }
    std::vector<StatusEvent> statusesCopy() {
        std::lock_guard lock(mutex);
        return statuses;
    }

private:
    void noteCall() {
        if (ownerGone) callbacksAfterFree++;
    }
};

// A session with a recorder behind its callbacks, freed at the end of the scope.
struct OwnedSession {
    zorv_rdp_session* s = zorv_rdp_session_new();
    Recorder rec;
    OwnedSession() { rec.install(s); }
    ~OwnedSession() { zorv_rdp_session_free(s); }
};

// Shortens the engine's durations for one test and restores the built-in ones afterwards.
class ShortDurations {
public:
    explicit ShortDurations(std::initializer_list<std::pair<zorv_duration_id, int>> values) {
        int table[ZORV_DUR_COUNT] = {};
        for (auto [id, ms] : values) table[id] = ms;
        zorv_rdp_set_durations_for_testing(table);
    }
    ~ShortDurations() { zorv_rdp_set_durations_for_testing(nullptr); }
};

inline int listenLoopback(uint16_t& port, bool listen_ = true) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    if (listen_) ::listen(fd, 8);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    return fd;
}

// A port on loopback where nothing listens.
inline uint16_t closedPort() {
    uint16_t port = 0;
    int fd = listenLoopback(port, false);
    ::close(fd);
    return port;
}

// A server that accepts connections and then either never answers or resets them at once.
class LoopbackPeer {
public:
    enum class Mode { silent, reset };
    explicit LoopbackPeer(Mode mode) : mode_(mode) {
        fd_ = listenLoopback(port_);
        thread_ = std::thread([this] { serve(); });
    }
    ~LoopbackPeer() {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
        for (int c : accepted_) ::close(c);
    }
    uint16_t port() const { return port_; }
    int acceptedCount() const { return count_.load(); }

private:
    void serve() {
        for (;;) {
            int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0) return;
            count_++;
            if (mode_ == Mode::reset) {
                linger l{1, 0};
                ::setsockopt(c, SOL_SOCKET, SO_LINGER, &l, sizeof l);
                ::close(c);
            } else {
                accepted_.push_back(c);
            }
        }
    }
    Mode mode_;
    int fd_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
    std::vector<int> accepted_;
    std::atomic<int> count_{0};
};

// Runs zorv_rdp_session_run on its own thread, as the session object does.
class RunThread {
public:
    RunThread(zorv_rdp_session* s, zorv_rdp_config config, std::string host = "127.0.0.1")
        : host_(std::move(host)), config_(config) {
        config_.host = host_.c_str();
        thread_ = std::thread([this, s] { result_ = zorv_rdp_session_run(s, &config_); });
    }
    ~RunThread() { join(); }
    int join() {
        if (thread_.joinable()) thread_.join();
        return result_;
    }

private:
    std::string host_;
    zorv_rdp_config config_;
    std::thread thread_;
    std::atomic<int> result_{1};
};

}  // namespace zorv::rdptest
