#include "ZorvAI/Chat/ZorvAIChatEvent.hpp"

#include <array>
#include <utility>

namespace zorv {

namespace {
constexpr std::array<std::pair<ZorvAIChatErrorKind, std::string_view>, 5> kErrorKindWords{{
    {ZorvAIChatErrorKind::refusal, "refusal"},
    {ZorvAIChatErrorKind::timeout, "timeout"},
    {ZorvAIChatErrorKind::rateLimit, "rate_limit"},
    {ZorvAIChatErrorKind::contextLength, "context_length"},
    {ZorvAIChatErrorKind::unknown, "unknown"},
}};

std::ostream& printOptional(std::ostream& os, const std::optional<std::string>& s) {
    return s ? (os << '"' << *s << '"') : (os << "nil");
}
}  // namespace

std::string_view rawValue(ZorvAIChatErrorKind kind) {
    for (const auto& [k, word] : kErrorKindWords)
        if (k == kind) return word;
    return "unknown";
}

std::optional<ZorvAIChatErrorKind> chatErrorKindFromRaw(std::string_view word) {
    for (const auto& [k, w] : kErrorKindWords)
        if (w == word) return k;
    return std::nullopt;
}

ZorvAIChatErrorKind chatErrorKindFromWire(const std::optional<std::string>& word) {
    if (!word) return ZorvAIChatErrorKind::unknown;
    return chatErrorKindFromRaw(*word).value_or(ZorvAIChatErrorKind::unknown);
}

std::string_view ZorvAIChatActivity::rawValue(Status status) {
    switch (status) {
        case Status::running:
            return "running";
        case Status::completed:
            return "completed";
        case Status::failed:
            return "failed";
    }
    return "running";
}

std::optional<ZorvAIChatActivity::Status> ZorvAIChatActivity::statusFromRaw(std::string_view word) {
    if (word == "running") return Status::running;
    if (word == "completed") return Status::completed;
    if (word == "failed") return Status::failed;
    return std::nullopt;
}

bool ZorvAIChatEvent::isRunTerminal() const {
    return get<ZorvAIChatCompletion>() || get<ZorvAIChatAborted>() || get<ZorvAIChatFailure>();
}

std::ostream& operator<<(std::ostream& os, const ZorvAIChatTransportState& state) {
    using K = ZorvAIChatTransportState::Kind;
    switch (state.kind) {
        case K::connected: {
            os << "connected(";
            for (std::size_t i = 0; i < state.scopes.size(); ++i) os << (i ? "," : "") << state.scopes[i];
            return os << ")";
        }
        case K::connectRejected:
            return os << "connectRejected(" << state.reason << ")";
        case K::sendRequiresOperatorApproval:
            return os << "sendRequiresOperatorApproval";
        case K::embeddedChatDisabled:
            return os << "embeddedChatDisabled";
        case K::authRequired:
            return os << "authRequired";
        case K::disconnected:
            return os << "disconnected";
    }
    return os;
}

// Prints the shape of an event for test failures; event texts are the user's own conversation, so
// the chat never logs them.
std::ostream& operator<<(std::ostream& os, const ZorvAIChatEvent& event) {
    if (auto d = event.get<ZorvAIChatDelta>()) {
        os << "delta(run ";
        printOptional(os, d->runId) << ", \"" << d->text << "\", replace " << d->replace << ")";
    } else if (auto c = event.get<ZorvAIChatCompletion>()) {
        os << "completed(run ";
        printOptional(os, c->runId) << ", message ";
        if (c->message)
            os << c->message->role << ":\"" << c->message->text << "\"";
        else
            os << "nil";
        os << ", usage ";
        if (c->usage)
            os << c->usage->inputTokens.value_or(-1) << "/" << c->usage->outputTokens.value_or(-1);
        else
            os << "nil";
        printOptional(os << ", stop ", c->stopReason) << ")";
    } else if (auto a = event.get<ZorvAIChatAborted>()) {
        printOptional(printOptional(os << "aborted(run ", a->runId) << ", stop ", a->stopReason) << ")";
    } else if (auto f = event.get<ZorvAIChatFailure>()) {
        printOptional(os << "failed(run ", f->runId) << ", " << rawValue(f->kind) << ", ";
        printOptional(printOptional(os, f->message) << ", stop ", f->stopReason) << ")";
    } else if (auto s = event.get<ZorvAIChatTransportState>()) {
        os << "transport(" << *s << ")";
    } else if (auto t = event.get<ZorvAIChatActivity>()) {
        printOptional(os << "activity(run ", t->runId)
            << ", " << t->key << ", \"" << t->title << "\", " << ZorvAIChatActivity::rawValue(t->status)
            << ", image ";
        printOptional(os, t->imagePath) << ")";
    } else if (auto h = event.get<ZorvAIChatHistory>()) {
        os << "history(";
        for (const auto& item : h->items) os << item.role << ":\"" << item.text << "\" ";
        os << ")";
    }
    return os;
}

std::string_view description(ZorvAIChatTransportError error) {
    using E = ZorvAIChatTransportError;
    switch (error) {
        case E::chatUnavailableGatewayOnly:
            return "ZorvAI chat: Hermes is gateway-only (no chat endpoint); start the dashboard with --tui";
        case E::missingChatEndpoint:
            return "ZorvAI chat: could not resolve a chat endpoint for this connection";
        case E::sendRequiresOperatorApproval:
            return "ZorvAI chat: sending needs operator.write \xE2\x80\x94 approve the scope upgrade on the "
                   "host";
        case E::encodingFailed:
            return "ZorvAI chat: failed to encode the outbound frame";
        case E::notConnected:
            return "ZorvAI chat: session is not connected";
    }
    return "ZorvAI chat: unknown error";
}

std::ostream& operator<<(std::ostream& os, ZorvAIChatTransportError error) {
    return os << description(error);
}

}  // namespace zorv
