#include "ZorvAI/Chat/ZorvAIChatEvent.hpp"

#include "ZorvShared/Wire/Enum.hpp"

namespace zorv {

// The raw words of the two enumerations.
ZORV_ENUM_RAW(ZorvAIChatErrorKind, (refusal, "refusal"), (timeout, "timeout"), (rateLimit, "rate_limit"),
              (contextLength, "context_length"), (unknown, "unknown"))
ZORV_ENUM(ZorvAIChatActivity::Status, running, completed, failed)

namespace {

std::ostream& printOptional(std::ostream& os, const std::optional<std::string>& s) {
    return s ? (os << '"' << *s << '"') : (os << "nil");
}
}  // namespace

std::string_view rawValue(ZorvAIChatErrorKind kind) {
    const auto word = enumName(kind);
    return word.empty() ? "unknown" : word;
}

std::optional<ZorvAIChatErrorKind> chatErrorKindFromRaw(std::string_view word) {
    return enumFromString<ZorvAIChatErrorKind>(word);
}

ZorvAIChatErrorKind chatErrorKindFromWire(const std::optional<std::string>& word) {
    if (!word) return ZorvAIChatErrorKind::unknown;
    return chatErrorKindFromRaw(*word).value_or(ZorvAIChatErrorKind::unknown);
}

std::string_view ZorvAIChatActivity::rawValue(Status status) {
    const auto word = enumName(status);
    return word.empty() ? "running" : word;
}

std::optional<ZorvAIChatActivity::Status> ZorvAIChatActivity::statusFromRaw(std::string_view word) {
    return enumFromString<Status>(word);
}

bool ZorvAIChatEvent::isRunTerminal() const {
    return get<ZorvAIChatCompletion>() || get<ZorvAIChatAborted>() || get<ZorvAIChatFailure>();
}

std::optional<std::string> ZorvAIChatEvent::runId() const {
    return std::visit(
        [](const auto& e) -> std::optional<std::string> {
            if constexpr (requires { e.runId; })
                return e.runId;
            else
                return std::nullopt;
        },
        value);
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
