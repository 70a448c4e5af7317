#include "Zorv_Host/Media/IceLocalNameResolver.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace zorv {

namespace {

// The fields of a candidate line ("candidate:<foundation> <component> <transport> <priority>
// <address> <port> typ <type> …"), split at single spaces.
std::vector<std::string_view> candidateLineFields(std::string_view line) {
    if (line.substr(0, 2) == "a=") line.remove_prefix(2);
    std::vector<std::string_view> fields;
    if (line.substr(0, 10) != "candidate:") return fields;
    while (!line.empty()) {
        const auto space = line.find(' ');
        fields.push_back(line.substr(0, space));
        if (space == std::string_view::npos) break;
        line.remove_prefix(space + 1);
    }
    return fields;
}

constexpr std::size_t kCandidateAddressField = 4;

bool endsWithLocalLabel(std::string_view name) {
    constexpr std::string_view kSuffix = ".local";
    if (name.size() <= kSuffix.size()) return false;
    const auto tail = name.substr(name.size() - kSuffix.size());
    for (std::size_t i = 0; i < kSuffix.size(); ++i)
        if (static_cast<char>(std::tolower(static_cast<unsigned char>(tail[i]))) != kSuffix[i]) return false;
    return true;
}

// A host name under ".local" made only of letters, digits and hyphens (a browser's names are a
// UUID); anything else a peer sends is not given to the resolver.
bool isLookupableLocalName(std::string_view name) {
    if (name.size() > 253 || !endsWithLocalLabel(name)) return false;
    std::size_t labelStart = 0;
    for (std::size_t i = 0; i <= name.size(); ++i) {
        if (i == name.size() || name[i] == '.') {
            const std::size_t length = i - labelStart;
            if (length == 0 || length > 63 || name[labelStart] == '-' || name[i - 1] == '-') return false;
            labelStart = i + 1;
            continue;
        }
        const char c = name[i];
        const bool allowed =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        if (!allowed) return false;
    }
    return true;
}

std::string withAddress(std::string_view line, const std::string& address) {
    auto fields = candidateLineFields(line);
    std::string out;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i) out += ' ';
        out += i == kCandidateAddressField ? std::string_view(address) : fields[i];
    }
    return out;
}

}  // namespace

struct IceLocalNameResolver::State {
    Lookup lookup;
    Deliver deliver;
    // Held while delivering, and by close(): a delivery never starts after close() has returned.
    std::mutex deliverMutex;
    std::atomic<bool> closed{false};

    std::mutex mutex;
    bool scheduled = false;           // in the shared threads' queue, or a lookup of its under way
    std::deque<std::string> pending;  // names whose waiting candidates are looked up next
    std::map<std::string, std::vector<std::pair<unsigned, std::string>>> waiting;
    std::size_t waitingCount = 0;
    std::set<std::string> names;                                // every name asked for
    std::map<std::string, std::optional<std::string>> answers;  // looked up: the address, or none
};

// The threads every resolver of the process shares: a resolver with names to look up waits in the
// queue, and a thread takes it, looks one name up and puts it back at the end while it has more,
// so connections take turns. A lookup that nobody answers cannot be called off: a session that
// ended leaves its lookup under way until the resolver's time-out, and however many sessions end
// so, they hold at most kMaxLookupThreads threads. A thread ends when the queue is empty.
struct IceLocalNameResolver::Shared {
    std::mutex mutex;
    std::deque<std::shared_ptr<State>> queue;
    std::size_t threads = 0;

    static Shared& instance() {
        // Never destroyed: a thread may still be in a lookup as the process exits.
        static Shared* const shared = new Shared;
        return *shared;
    }
    void enqueue(std::shared_ptr<State> state) {
        std::lock_guard lock(mutex);
        queue.push_back(std::move(state));
        if (threads >= kMaxLookupThreads) return;
        try {
            std::thread(work).detach();
            ++threads;
        } catch (const std::system_error&) {
            // No thread to be had: the queue waits for one of those running, if any. An unresolved
            // name costs only its candidate; the peer's checks still show its address.
        }
    }
    std::shared_ptr<State> next() {
        std::lock_guard lock(mutex);
        if (queue.empty()) {
            --threads;
            return nullptr;
        }
        auto state = std::move(queue.front());
        queue.pop_front();
        return state;
    }
    static void work() {
        pthread_setname_np(pthread_self(), "zorv-ice-names");
        while (auto state = instance().next()) lookUpOne(std::move(state));
    }
};

IceLocalNameResolver::IceLocalNameResolver(Deliver deliver, Lookup lookup)
    : state_(std::make_shared<State>()) {
    state_->lookup = std::move(lookup);
    state_->deliver = std::move(deliver);
}

IceLocalNameResolver::~IceLocalNameResolver() {
    close();
}

std::optional<std::string> IceLocalNameResolver::localName(std::string_view candidateLine) {
    const auto fields = candidateLineFields(candidateLine);
    if (fields.size() <= kCandidateAddressField) return std::nullopt;
    const auto address = fields[kCandidateAddressField];
    if (!endsWithLocalLabel(address)) return std::nullopt;
    return std::string(address);
}

IceLocalNameResolver::Outcome IceLocalNameResolver::resolve(unsigned mline, std::string candidateLine) {
    const auto name = localName(candidateLine);
    if (!name || !isLookupableLocalName(*name)) return Outcome::badName;
    // Names compare without case, as the resolver does.
    std::string key = *name;
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::lock_guard lock(state_->mutex);
    if (state_->closed) return Outcome::closed;
    const bool known = state_->names.count(key) > 0;
    if (state_->waitingCount >= kMaxWaiting || (!known && state_->names.size() >= kMaxNames))
        return Outcome::tooMany;
    state_->names.insert(key);
    auto& list = state_->waiting[key];
    if (list.empty()) state_->pending.push_back(key);
    list.emplace_back(mline, std::move(candidateLine));
    ++state_->waitingCount;
    if (!state_->scheduled) {
        state_->scheduled = true;
        Shared::instance().enqueue(state_);
    }
    return Outcome::queued;
}

void IceLocalNameResolver::close() {
    std::lock_guard deliverLock(state_->deliverMutex);
    std::lock_guard lock(state_->mutex);
    state_->closed = true;
    state_->pending.clear();
    state_->waiting.clear();
    state_->waitingCount = 0;
}

void IceLocalNameResolver::lookUpOne(std::shared_ptr<State> state) {
    std::string name;
    std::optional<std::optional<std::string>> answer;
    {
        std::lock_guard lock(state->mutex);
        if (state->closed || state->pending.empty()) {
            state->scheduled = false;
            return;
        }
        name = std::move(state->pending.front());
        state->pending.pop_front();
        if (auto it = state->answers.find(name); it != state->answers.end()) answer = it->second;
    }
    if (!answer) {
        std::optional<std::string> address;
        try {
            address = state->lookup(name);
        } catch (...) {
            address.reset();
        }
        answer = address;
    }
    std::vector<std::pair<unsigned, std::string>> candidates;
    {
        std::lock_guard lock(state->mutex);
        state->answers[name] = *answer;
        if (auto it = state->waiting.find(name); it != state->waiting.end()) {
            candidates = std::move(it->second);
            state->waiting.erase(it);
            state->waitingCount -= std::min(state->waitingCount, candidates.size());
        }
    }
    if (*answer) {
        for (const auto& [mline, line] : candidates) {
            const std::string resolved = withAddress(line, **answer);
            std::lock_guard deliverLock(state->deliverMutex);
            if (state->closed) break;
            state->deliver(mline, resolved);
        }
    }
    bool more = false;
    {
        std::lock_guard lock(state->mutex);
        more = !state->closed && !state->pending.empty();
        if (!more) state->scheduled = false;
    }
    if (more) Shared::instance().enqueue(std::move(state));
}

std::optional<std::string> IceLocalNameResolver::systemLookup(const std::string& name) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo* found = nullptr;
    if (getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0 || !found) return std::nullopt;
    std::optional<std::string> out;
    char text[INET6_ADDRSTRLEN] = {};
    for (addrinfo* a = found; a && !out; a = a->ai_next) {
        if (a->ai_family == AF_INET &&
            inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr, text, sizeof text))
            out = text;
        else if (a->ai_family == AF_INET6 &&
                 inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(a->ai_addr)->sin6_addr, text,
                           sizeof text))
            out = text;
    }
    freeaddrinfo(found);
    return out;
}

}  // namespace zorv
