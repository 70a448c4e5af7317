#include "ZorvAI/Chat/ZorvAIChatViewModel.hpp"

#include <algorithm>

#include "Platform/Crypto.hpp"
#include "Platform/Encoding.hpp"
#include "ZorvAI/Chat/ZorvAIChatWireFormat.hpp"

namespace zorv {

namespace {

std::string_view failureKindText(ZorvAIChatErrorKind kind) {
    switch (kind) {
        case ZorvAIChatErrorKind::refusal:
            return "refusal";
        case ZorvAIChatErrorKind::timeout:
            return "timeout";
        case ZorvAIChatErrorKind::rateLimit:
            return "rate_limit";
        case ZorvAIChatErrorKind::contextLength:
            return "context_length";
        case ZorvAIChatErrorKind::unknown:
            return "unknown";
    }
    return "unknown";
}

// The text with its media markers removed when it names at least one path; the paths in order.
std::pair<std::string, std::vector<std::string>> splitMediaMarkers(std::string text) {
    auto paths = ZorvAIChatWireFormat::extractMediaPaths(text);
    if (!paths.empty()) text = ZorvAIChatWireFormat::strippingMediaMarkers(text);
    return {std::move(text), std::move(paths)};
}

constexpr std::string_view kTooManyReplies =
    "ZorvAI chat: the agent streamed too many replies at once; this one was ended.";

std::size_t activityBytes(const ZorvAIChatActivity& a) {
    return a.key.size() + a.title.size() + (a.runId ? a.runId->size() : 0) +
           (a.imagePath ? a.imagePath->size() : 0);
}

// What one message holds, as the conversation's bound counts it.
std::size_t messageBytes(const ZorvAIChatMessage& m) {
    std::size_t n = sizeof m + m.id.size() + m.text.size();
    for (const auto& a : m.attachments)
        n += sizeof a + a.type.size() + a.mimeType.size() + a.fileName.size() + a.content.size();
    for (const auto& a : m.activities) n += sizeof a + activityBytes(a);
    for (const auto& i : m.images)
        n += sizeof i + i.id.size() + i.path.size() + i.mimeType.size() + i.data.size();
    return n;
}

// Keeps a reply's newest activities within their count and the bytes of their texts.
void keepNewestActivities(std::vector<ZorvAIChatActivity>& list, const ZorvAIChatViewModel::Limits& limits) {
    std::size_t bytes = 0;
    for (const auto& a : list) bytes += activityBytes(a);
    std::size_t drop = 0;
    while (drop < list.size() &&
           (list.size() - drop > limits.maxActivitiesPerReply || bytes > limits.maxActivityBytesPerReply))
        bytes -= activityBytes(list[drop++]);
    list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(drop));
}

// Closes a session nobody holds any more; the task keeps only the session alive.
Task<void> closeChatSessionInBackground(std::shared_ptr<ZorvAIChatSession> session) {
    co_await session->close();
}

}  // namespace

std::shared_ptr<ZorvAIChatViewModel> ZorvAIChatViewModel::make(Executor executor,
                                                               std::shared_ptr<ZorvAIChatTransport> transport,
                                                               ZorvAIProviderConnection connection,
                                                               std::shared_ptr<const Clock> clock) {
    return make(std::move(executor), std::move(transport), std::move(connection), std::move(clock), Limits{});
}

std::shared_ptr<ZorvAIChatViewModel> ZorvAIChatViewModel::make(Executor executor,
                                                               std::shared_ptr<ZorvAIChatTransport> transport,
                                                               ZorvAIProviderConnection connection,
                                                               std::shared_ptr<const Clock> clock,
                                                               Limits limits) {
    return std::shared_ptr<ZorvAIChatViewModel>(new ZorvAIChatViewModel(
        std::move(executor), std::move(transport), std::move(connection), std::move(clock), limits));
}

ZorvAIChatViewModel::ZorvAIChatViewModel(Executor executor, std::shared_ptr<ZorvAIChatTransport> transport,
                                         ZorvAIProviderConnection connection,
                                         std::shared_ptr<const Clock> clock, Limits limits)
    : executor_(std::move(executor)),
      transport_(std::move(transport)),
      connection_(std::move(connection)),
      clock_(clock ? std::move(clock) : std::make_shared<SystemClock>()),
      limits_(limits) {}

ZorvAIChatViewModel::~ZorvAIChatViewModel() {
    // A screen that goes away without close() must not leave its session open.
    eventTask_.cancel();
    if (session_)
        spawnDetached(executor_, closeChatSessionInBackground(std::move(session_)), "chat session close");
}

bool ZorvAIChatViewModel::canSend() const {
    const bool hasContent =
        !trimWhitespaceAndNewlines(*composerText_).empty() || !pendingAttachments_->empty();
    return hasContent && !*isStreaming_ && !*isConnecting_ && session_ != nullptr;
}

ZorvAIChatMessage ZorvAIChatViewModel::newMessage(ZorvAIChatRole role, std::string text) const {
    ZorvAIChatMessage m;
    m.id = makeUuidString();
    m.role = role;
    m.text = std::move(text);
    m.timestamp = clock_->wall();
    return m;
}

// ---- life cycle ----

Task<void> ZorvAIChatViewModel::start() {
    if (session_ || opening_) co_return;
    auto self = shared_from_this();  // the model outlives its own opening
    opening_ = true;
    const auto generation = closeGeneration_;
    isConnecting_.set(true);
    connectionError_.set(std::nullopt);
    auto connection = connection_;
    auto opened = co_await transport_->openSession(std::move(connection));
    opening_ = false;
    if (!opened) {
        isConnecting_.set(false);
        connectionError_.set(describe(opened.error()));
        co_return;
    }
    auto session = opened.value();
    if (generation != closeGeneration_) {
        // Closed while opening: the screen no longer wants this session.
        spawnDetached(executor_, closeChatSessionInBackground(std::move(session)), "chat session close");
        co_return;
    }
    session_ = session;
    startEventTask(session);
}

void ZorvAIChatViewModel::startEventTask(const std::shared_ptr<ZorvAIChatSession>& session) {
    std::weak_ptr<ZorvAIChatViewModel> weak = weak_from_this();
    eventTask_.start(
        executor_, [weak, session](CancelToken token) { return readEvents(weak, session, token); },
        "chat events");
}

Task<void> ZorvAIChatViewModel::readEvents(std::weak_ptr<ZorvAIChatViewModel> weak,
                                           std::shared_ptr<ZorvAIChatSession> session, CancelToken token) {
    // Cancelling ends the reading at once, even while no event comes.
    auto registration = token.onCancel([session] { session->events().cancel(); });
    for (;;) {
        auto event = co_await session->events().next();
        if (!event || token.cancelled()) co_return;
        if (auto self = weak.lock()) self->handle(*event);
    }
}

void ZorvAIChatViewModel::close() {
    eventTask_.cancel();
    ++closeGeneration_;
    if (session_)
        spawnDetached(executor_, closeChatSessionInBackground(std::move(session_)), "chat session close");
    session_.reset();
    isStreaming_.set(false);
    streaming_.clear();
    cutRuns_.clear();
    cutRunBytes_ = 0;
}

// ---- sending and stopping ----

Task<void> ZorvAIChatViewModel::send() {
    std::string text(trimWhitespaceAndNewlines(*composerText_));
    std::vector<ZorvAIChatAttachment> attachments;
    attachments.reserve(pendingAttachments_->size());
    for (const auto& pending : *pendingAttachments_) attachments.push_back(pending.attachment);
    if ((text.empty() && attachments.empty()) || *isStreaming_ || !session_) co_return;
    auto self = shared_from_this();
    auto session = session_;

    composerText_.set(std::string());
    pendingAttachments_.set({});
    attachmentError_.set(std::nullopt);

    auto user = newMessage(ZorvAIChatRole::user, text);
    user.attachments = attachments;
    auto placeholder = newMessage(ZorvAIChatRole::assistant, std::string());
    placeholder.isStreaming = true;
    const std::string placeholderID = placeholder.id;
    streaming_.push_back(StreamingReply{placeholder.id, std::nullopt});
    std::vector<ZorvAIChatMessage> added;
    added.push_back(std::move(user));
    added.push_back(std::move(placeholder));
    addMessages(std::move(added));
    isStreaming_.set(true);
    trimConversation();

    ZorvAIOutboundMessage outbound;
    outbound.text = std::move(text);
    outbound.attachments = std::move(attachments);
    outbound.idempotencyKey = makeUuidString();
    auto sent = co_await session->send(std::move(outbound));
    if (!sent) {
        const std::string why = describe(sent.error());
        finalizeMessage(placeholderID, [&why](ZorvAIChatMessage& m) {
            m.isError = true;
            if (m.text.empty()) m.text = why;
        });
    }
}

Task<void> ZorvAIChatViewModel::stop() {
    if (!*isStreaming_ || !session_) co_return;
    auto self = shared_from_this();
    auto session = session_;
    auto aborted = co_await session->abort();
    (void)aborted;  // the reply is marked stopped whatever the agent answered
    finalizeReply(std::nullopt, [](ZorvAIChatMessage& m) { m.isStopped = true; });
}

// ---- events ----

void ZorvAIChatViewModel::handle(const ZorvAIChatEvent& event) {
    std::visit(
        [this](const auto& e) {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, ZorvAIChatDelta>)
                appendDelta(e);
            else if constexpr (std::is_same_v<E, ZorvAIChatCompletion>)
                applyCompletion(e);
            else if constexpr (std::is_same_v<E, ZorvAIChatAborted>) {
                if (forgetCutRun(e.runId)) return;
                finalizeReply(e.runId, [](ZorvAIChatMessage& m) { m.isStopped = true; });
            } else if constexpr (std::is_same_v<E, ZorvAIChatFailure>)
                applyFailure(e);
            else if constexpr (std::is_same_v<E, ZorvAIChatTransportState>)
                applyTransportState(e);
            else if constexpr (std::is_same_v<E, ZorvAIChatActivity>)
                applyActivity(e);
            else
                loadHistory(e);
        },
        event.value);
    trimConversation();
}

ZorvAIChatMessage* ZorvAIChatViewModel::findMessage(std::vector<ZorvAIChatMessage>& list,
                                                    const std::string& id) {
    // The message being changed is nearly always the last one: search from the end.
    for (auto it = list.rbegin(); it != list.rend(); ++it)
        if (it->id == id) return &*it;
    return nullptr;
}

void ZorvAIChatViewModel::changeMessage(const std::string& id,
                                        const std::function<bool(ZorvAIChatMessage&)>& change) {
    messages_.modify([&](std::vector<ZorvAIChatMessage>& list) {
        auto* message = findMessage(list, id);
        if (message == nullptr) return false;
        const std::size_t before = messageBytes(*message);
        const bool changed = change(*message);
        heldBytes_ = heldBytes_ - before + messageBytes(*message);
        return changed;
    });
}

void ZorvAIChatViewModel::addMessages(std::vector<ZorvAIChatMessage> added, bool atFront) {
    for (const auto& m : added) heldBytes_ += messageBytes(m);
    messages_.modify([&](std::vector<ZorvAIChatMessage>& list) {
        list.insert(atFront ? list.begin() : list.end(), std::make_move_iterator(added.begin()),
                    std::make_move_iterator(added.end()));
        return true;
    });
}

void ZorvAIChatViewModel::trimConversation() {
    const auto& list = *messages_;
    std::size_t drop = 0;
    std::size_t bytes = heldBytes_;
    std::size_t waiting = waitingFetchBytes_;  // the image requests waiting for listed messages
    auto waitingFor = [this](const std::string& id) -> std::size_t {
        auto it = waitingFetchBytesByMessage_.find(id);
        return it == waitingFetchBytesByMessage_.end() ? 0 : it->second;
    };
    while (drop < list.size() &&
           (list.size() - drop > limits_.maxMessages || bytes + waiting > limits_.maxConversationBytes)) {
        waiting -= waitingFor(list[drop].id);
        bytes -= messageBytes(list[drop++]);
    }
    if (drop == 0) return;
    if (!trimmed_) {
        trimmed_ = true;
        log_.notice("chat conversation over its bounds ({} messages, {} bytes): the oldest go first",
                    pub(list.size()), pub(heldBytes_));
    }
    // A reply whose message goes stops streaming with it, and the images it waits for are not fetched.
    const auto dropped = list.begin() + static_cast<std::ptrdiff_t>(drop);
    std::erase_if(streaming_, [&](const StreamingReply& r) {
        return std::any_of(list.begin(), dropped,
                           [&](const ZorvAIChatMessage& m) { return m.id == r.messageID; });
    });
    if (waiting != waitingFetchBytes_) {
        std::unordered_set<std::string> ids;
        for (auto it = list.begin(); it != dropped; ++it) ids.insert(it->id);
        dropWaitingFetches(ids);
    }
    messages_.modify([drop](std::vector<ZorvAIChatMessage>& l) {
        l.erase(l.begin(), l.begin() + static_cast<std::ptrdiff_t>(drop));
        return true;
    });
    heldBytes_ = bytes;
    isStreaming_.set(!streaming_.empty());
}

namespace {

// A reply past the cap keeps its first maxReplyTextBytes (cut at a character boundary, never inside a
// UTF-8 sequence) and ends as an error.
void endAtCap(ZorvAIChatMessage& m) {
    std::size_t end = std::min(ZorvAIChatViewModel::maxReplyTextBytes, m.text.size());
    while (end > 0 && end < m.text.size() && (static_cast<unsigned char>(m.text[end]) & 0xC0) == 0x80) --end;
    m.text.resize(end);
    m.isError = true;
}

}  // namespace

ZorvAIChatViewModel::StreamingReply* ZorvAIChatViewModel::findReply(const std::optional<std::string>& runId) {
    if (!runId) return streaming_.empty() ? nullptr : &streaming_.back();
    for (auto& reply : streaming_)
        if (reply.runId == runId) return &reply;
    for (auto it = streaming_.rbegin(); it != streaming_.rend(); ++it)
        if (!it->runId) {
            it->runId = runId;
            return &*it;
        }
    return nullptr;
}

std::string ZorvAIChatViewModel::replyFor(const std::optional<std::string>& runId) {
    if (auto* reply = findReply(runId)) return reply->messageID;
    if (streaming_.size() >= limits_.maxStreamingReplies) endOldestReply();
    auto message = newMessage(ZorvAIChatRole::assistant, std::string());
    message.isStreaming = true;
    streaming_.push_back(StreamingReply{message.id, runId});
    std::string id = message.id;
    std::vector<ZorvAIChatMessage> added;
    added.push_back(std::move(message));
    addMessages(std::move(added));
    return id;
}

void ZorvAIChatViewModel::endOldestReply() {
    const StreamingReply oldest = streaming_.front();
    rememberCutRun(oldest.runId);
    finalizeMessage(oldest.messageID, [](ZorvAIChatMessage& m) {
        m.isError = true;
        if (m.text.empty()) m.text = kTooManyReplies;
    });
}

bool ZorvAIChatViewModel::isCutRun(const std::optional<std::string>& runId) const {
    return runId && std::find(cutRuns_.begin(), cutRuns_.end(), *runId) != cutRuns_.end();
}

bool ZorvAIChatViewModel::forgetCutRun(const std::optional<std::string>& runId) {
    if (!runId) return false;
    auto it = std::find(cutRuns_.begin(), cutRuns_.end(), *runId);
    if (it == cutRuns_.end()) return false;
    cutRunBytes_ -= it->size();
    cutRuns_.erase(it);
    return true;
}

void ZorvAIChatViewModel::rememberCutRun(const std::optional<std::string>& runId) {
    if (!runId || runId->size() > maxCutRunBytes) return;
    cutRuns_.push_back(*runId);
    cutRunBytes_ += runId->size();
    while (cutRuns_.size() > maxCutRuns || cutRunBytes_ > maxCutRunBytes) {
        cutRunBytes_ -= cutRuns_.front().size();
        cutRuns_.pop_front();
    }
}

void ZorvAIChatViewModel::finalizeMessage(const std::string& messageID, const MessageChange& change) {
    auto it = std::find_if(streaming_.begin(), streaming_.end(),
                           [&](const StreamingReply& r) { return r.messageID == messageID; });
    if (it == streaming_.end()) return;
    streaming_.erase(it);
    changeMessage(messageID, [&](ZorvAIChatMessage& m) {
        const auto before = m;
        m.isStreaming = false;
        if (change) change(m);
        return !(before == m);
    });
    isStreaming_.set(!streaming_.empty());
}

bool ZorvAIChatViewModel::finalizeReply(const std::optional<std::string>& runId,
                                        const MessageChange& change) {
    auto* reply = findReply(runId);
    if (!reply) {
        isStreaming_.set(!streaming_.empty());
        return false;
    }
    finalizeMessage(std::string(reply->messageID), change);
    return true;
}

void ZorvAIChatViewModel::finalizeAllReplies(const MessageChange& change) {
    while (!streaming_.empty()) finalizeMessage(std::string(streaming_.back().messageID), change);
    isStreaming_.set(false);
}

bool ZorvAIChatViewModel::capReply(const std::string& messageID, const std::optional<std::string>& runId) {
    bool over = false;
    changeMessage(messageID, [&](ZorvAIChatMessage& m) {
        over = m.text.size() > maxReplyTextBytes;
        return false;
    });
    if (!over) return false;
    finalizeMessage(messageID, endAtCap);
    rememberCutRun(runId);
    return true;
}

void ZorvAIChatViewModel::appendDelta(const ZorvAIChatDelta& delta) {
    if (isCutRun(delta.runId)) return;
    const auto id = replyFor(delta.runId);
    changeMessage(id, [&](ZorvAIChatMessage& m) {
        bool changed = !m.isStreaming;
        if (delta.replace) {
            changed = changed || m.text != delta.text;
            m.text = delta.text;
        } else {
            changed = changed || !delta.text.empty();
            m.text += delta.text;
        }
        m.isStreaming = true;
        return changed;
    });
    isStreaming_.set(true);
    capReply(id, delta.runId);
}

void ZorvAIChatViewModel::applyCompletion(const ZorvAIChatCompletion& completion) {
    if (forgetCutRun(completion.runId)) return;
    const bool hasText = completion.message && !completion.message->text.empty();
    // The final answer of a run that has no reply here (it began before this screen, or its reply
    // already ended) is shown as a reply of its own rather than dropped.
    if (completion.runId && hasText && !findReply(completion.runId)) replyFor(completion.runId);
    auto* reply = findReply(completion.runId);
    const std::optional<std::string> remembered =
        reply ? std::optional<std::string>(reply->messageID) : std::nullopt;
    std::vector<std::string> paths;
    finalizeReply(completion.runId, [&](ZorvAIChatMessage& m) {
        if (hasText) m.text = completion.message->text;
        if (m.text.size() > maxReplyTextBytes) endAtCap(m);
        auto split = splitMediaMarkers(std::move(m.text));
        m.text = std::move(split.first);
        paths = std::move(split.second);
    });
    if (remembered)
        for (const auto& path : paths) requestInlineImage(path, *remembered);
}

void ZorvAIChatViewModel::applyFailure(const ZorvAIChatFailure& failure) {
    if (forgetCutRun(failure.runId)) return;
    finalizeReply(failure.runId, [&](ZorvAIChatMessage& m) {
        m.isError = true;
        if (!m.text.empty()) return;
        m.text = failure.message
                     ? *failure.message
                     : "The assistant run failed (" + std::string(failureKindText(failure.kind)) + ").";
    });
}

void ZorvAIChatViewModel::applyTransportState(const ZorvAIChatTransportState& state) {
    transportState_.set(state);
    using Kind = ZorvAIChatTransportState::Kind;
    std::optional<std::string> error;
    switch (state.kind) {
        case Kind::connected:
            break;
        case Kind::connectRejected:
            error = "The agent rejected the connection: " + state.reason + ".";
            break;
        case Kind::sendRequiresOperatorApproval:
            error = std::string(description(ZorvAIChatTransportError::sendRequiresOperatorApproval));
            break;
        case Kind::embeddedChatDisabled:
            error =
                "Embedded chat is disabled on this provider. Start the dashboard with --tui, or use Web UI.";
            break;
        case Kind::authRequired:
            error = "This provider requires authentication that Zorv couldn't satisfy.";
            break;
        case Kind::disconnected:
            if (*isStreaming_) finalizeAllReplies(nullptr);
            return;
    }
    isConnecting_.set(false);
    connectionError_.set(std::move(error));
}

void ZorvAIChatViewModel::applyActivity(const ZorvAIChatActivity& activity) {
    const std::string imagePath = activity.imagePath.value_or("nil");
    mediaLog_.notice("ZORVMEDIA activity status={} imagePath={}",
                     pub(ZorvAIChatActivity::rawValue(activity.status)), pub(imagePath));
    if (isCutRun(activity.runId)) return;
    const auto id = replyFor(activity.runId);
    changeMessage(id, [&](ZorvAIChatMessage& m) {
        auto same = std::find_if(m.activities.begin(), m.activities.end(),
                                 [&](const ZorvAIChatActivity& a) { return a.key == activity.key; });
        if (same != m.activities.end())
            *same = activity;
        else
            m.activities.push_back(activity);
        keepNewestActivities(m.activities, limits_);
        m.isStreaming = true;
        return true;
    });
    isStreaming_.set(true);
    if (activity.imagePath && activity.status == ZorvAIChatActivity::Status::completed)
        requestInlineImage(*activity.imagePath, id);
}

void ZorvAIChatViewModel::loadHistory(const ZorvAIChatHistory& history) {
    if (historyLoaded_) return;
    historyLoaded_ = true;
    if (history.items.empty()) return;
    // Turns older than the conversation can hold would be dropped at once: they are not built.
    const auto kept = std::min(history.items.size(), limits_.maxMessages);
    std::vector<ZorvAIChatMessage> loaded;
    std::vector<std::pair<std::string, std::string>> requests;  // (message id, path)
    loaded.reserve(kept);
    for (auto it = history.items.end() - static_cast<std::ptrdiff_t>(kept); it != history.items.end(); ++it) {
        const auto& item = *it;
        const auto role = item.role == "user"     ? ZorvAIChatRole::user
                          : item.role == "system" ? ZorvAIChatRole::system
                                                  : ZorvAIChatRole::assistant;
        auto split = splitMediaMarkers(item.text);
        auto message = newMessage(role, std::move(split.first));
        for (auto& path : split.second) requests.emplace_back(message.id, std::move(path));
        loaded.push_back(std::move(message));
    }
    addMessages(std::move(loaded), /*atFront=*/true);
    for (const auto& [messageID, path] : requests) requestInlineImage(path, messageID);
}

}  // namespace zorv
