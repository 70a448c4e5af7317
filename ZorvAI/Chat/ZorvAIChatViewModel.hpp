#pragma once
// ZorvAIChatViewModel: the model behind one chat screen with one agent. It opens a session through a
// transport, turns the session's events into the ordered message list, sends what the user typed with
// the staged attachments, stops a running reply, fetches the images a reply points to, and publishes
// each field as an Observable for the screen.
//
// Owned by the screen through a shared_ptr (make()); lives on the executor given at creation (the UI
// executor), where every operation is called and every field changes. The event task and the image
// fetches hold it weakly and do nothing once it is gone. close() stops reading events and closes the
// session in the background; destroying the model does the same, so a screen that goes away never
// leaves its session open. After close() a later start() opens a new session.
//
// Replies are kept apart by run: a reply being streamed takes the run id of the first event that
// names one, and later events of that run (deltas, activities, its end) go to it alone, so the end
// of one run never ends another's reply and a final answer for a run without a reply is shown as a
// reply of its own. Events without a run id go to the latest reply. A reply stops growing at
// maxReplyTextBytes: it ends there as an error, and the rest of its run is dropped.
//
// An agent may send without end, so everything the conversation holds is bounded (Limits): a reply
// keeps its newest activities; a reply that would pass the number streaming at once ends the oldest
// one as an error, and the rest of that run is dropped; the conversation keeps its newest messages
// within a count and a size of their contents (texts, activities, attachments, images), the oldest
// going first. Images are bounded by what they hold, never by how many a conversation has seen: a
// few fetches run at once and the rest wait their turn for as long as their message is listed (a
// waiting request counts in the conversation's size and goes with its message), the fetched images
// together stay within a byte budget (the oldest give way, and a path whose image went is fetched
// again when named again), and only the newest requested paths are remembered.

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "Platform/Clock.hpp"
#include "Platform/Executor.hpp"
#include "Platform/Logger.hpp"
#include "Platform/Observable.hpp"
#include "Platform/TaskHandle.hpp"
#include "ZorvAI/Chat/ZorvAIChatMessage.hpp"
#include "ZorvAI/Chat/ZorvAIChatSession.hpp"

namespace zorv {

class ZorvAIChatViewModel : public std::enable_shared_from_this<ZorvAIChatViewModel> {
public:
    static constexpr std::size_t maxAttachmentBytes = 20971520;       // one attachment's content
    static constexpr std::size_t maxTotalAttachmentBytes = 18874368;  // all staged contents together
    static constexpr std::size_t maxAttachmentCount = 10;
    static constexpr std::size_t maxReplyTextBytes = 1u << 20;  // one streamed reply's text
    static constexpr std::size_t maxImagePathBytes = 4096;      // a longer path names no file

    // What one conversation may hold; the defaults are the product's.
    struct Limits {
        std::size_t maxActivitiesPerReply = 100;            // tool activities of one reply
        std::size_t maxActivityBytesPerReply = 256u << 10;  // and their texts
        std::size_t maxStreamingReplies = 8;                // replies streaming at once
        std::size_t maxMessages = 1000;                     // the conversation held
        std::size_t maxConversationBytes = 64u << 20;       // and its contents
        std::size_t maxImageFetchesAtOnce = 4;              // fetches running; others wait
        std::size_t maxImageBytes = 32u << 20;              // bytes of the images held
        std::size_t maxRememberedImagePaths = 4096;         // paths not to fetch again
    };

    // The media type and the bytes of an image; nothing when the owner has none for the path.
    struct FetchedImage {
        std::string mimeType;
        std::string data;
    };
    // Installed by the owner; called on the model's executor with an agent-side path.
    using ImageFetcher = std::function<Task<std::optional<FetchedImage>>(std::string path)>;

    // clock gives the messages' time stamps (the system clock when absent).
    static std::shared_ptr<ZorvAIChatViewModel> make(Executor executor,
                                                     std::shared_ptr<ZorvAIChatTransport> transport,
                                                     ZorvAIProviderConnection connection,
                                                     std::shared_ptr<const Clock> clock = nullptr);
    static std::shared_ptr<ZorvAIChatViewModel> make(Executor executor,
                                                     std::shared_ptr<ZorvAIChatTransport> transport,
                                                     ZorvAIProviderConnection connection,
                                                     std::shared_ptr<const Clock> clock, Limits limits);
    ~ZorvAIChatViewModel();
    ZorvAIChatViewModel(const ZorvAIChatViewModel&) = delete;
    ZorvAIChatViewModel& operator=(const ZorvAIChatViewModel&) = delete;

    // ---- fields ----
    const Observable<std::vector<ZorvAIChatMessage>>& messages() const { return messages_; }
    Observable<std::string>& composerText() { return composerText_; }
    const Observable<std::vector<ZorvAIPendingAttachment>>& pendingAttachments() const {
        return pendingAttachments_;
    }
    const Observable<std::optional<std::string>>& attachmentError() const { return attachmentError_; }
    const Observable<bool>& isStreaming() const { return isStreaming_; }
    const Observable<bool>& isConnecting() const { return isConnecting_; }
    const Observable<std::optional<ZorvAIChatTransportState>>& transportState() const {
        return transportState_;
    }
    const Observable<std::optional<std::string>>& connectionError() const { return connectionError_; }
    const ZorvAIProviderConnection& connection() const { return connection_; }
    ImageFetcher imageFetcher;

    // Text or attachments to send, no reply streaming, connected, and a session open.
    bool canSend() const;

    // ---- operations ----
    // Opens the session and starts reading its events; returns at once while a session is open or
    // another start is still opening one.
    Task<void> start();
    Task<void> send();
    Task<void> stop();
    void close();

    void addAttachments(std::vector<ZorvAIChatAttachment> attachments);
    void removeAttachment(const std::string& id);
    void clearAttachments();
    void reportAttachmentError(std::string text);

    // Applies one session event; the event task calls it in arrival order.
    void handle(const ZorvAIChatEvent& event);

private:
    ZorvAIChatViewModel(Executor executor, std::shared_ptr<ZorvAIChatTransport> transport,
                        ZorvAIProviderConnection connection, std::shared_ptr<const Clock> clock,
                        Limits limits);

    using MessageChange = std::function<void(ZorvAIChatMessage&)>;
    ZorvAIChatMessage newMessage(ZorvAIChatRole role, std::string text) const;
    // One reply being streamed; runId is absent until an event names the run.
    struct StreamingReply {
        std::string messageID;
        std::optional<std::string> runId;
    };
    // The reply of a run (a reply not yet tied to a run takes the run); without a run id, the latest.
    StreamingReply* findReply(const std::optional<std::string>& runId);
    // The same, making a new streaming reply when there is none.
    std::string replyFor(const std::optional<std::string>& runId);
    // Ends the reply of a run (as findReply finds it) with the change; false when there is none.
    bool finalizeReply(const std::optional<std::string>& runId, const MessageChange& change);
    // Ends the reply showing this message, if it still streams.
    void finalizeMessage(const std::string& messageID, const MessageChange& change);
    void finalizeAllReplies(const MessageChange& change);
    // Ends the reply as an error when its text passed the cap; true when it did.
    bool capReply(const std::string& messageID, const std::optional<std::string>& runId);
    // Ends the oldest streaming reply as an error, to make room for another.
    void endOldestReply();
    // Runs whose reply was cut off (at the cap, or for a newer reply) and that have not ended: the
    // rest of such a run is dropped. The oldest are forgotten past maxCutRuns or maxCutRunBytes.
    bool isCutRun(const std::optional<std::string>& runId) const;
    bool forgetCutRun(const std::optional<std::string>& runId);
    void rememberCutRun(const std::optional<std::string>& runId);
    // Appends the messages (or puts them before all others) as one change.
    void addMessages(std::vector<ZorvAIChatMessage> added, bool atFront = false);
    // Drops the oldest messages while the conversation is over its bounds, with the image requests
    // that wait for them.
    void trimConversation();
    ZorvAIChatMessage* findMessage(std::vector<ZorvAIChatMessage>& list, const std::string& id);
    void changeMessage(const std::string& id, const std::function<bool(ZorvAIChatMessage&)>& change);
    void appendDelta(const ZorvAIChatDelta& delta);
    void applyCompletion(const ZorvAIChatCompletion& completion);
    void applyFailure(const ZorvAIChatFailure& failure);
    void applyTransportState(const ZorvAIChatTransportState& state);
    void applyActivity(const ZorvAIChatActivity& activity);
    void loadHistory(const ZorvAIChatHistory& history);
    void requestInlineImage(const std::string& path, const std::string& messageID);
    // Remembers a requested path, forgetting the oldest past the bound.
    void rememberImagePath(const std::string& path);
    void forgetImagePath(const std::string& path);
    // Starts waiting fetches while fewer than the limit run.
    void startWaitingFetches();
    // What a waiting request holds, as the conversation's bound counts it; and the requests that
    // wait for the given messages, which go with them.
    static std::size_t waitingFetchBytes(const std::string& path, const std::string& messageID);
    void dropWaitingFetches(const std::unordered_set<std::string>& messageIDs);
    void imageFetchEnded(const std::string& messageID, const std::string& path,
                         std::optional<FetchedImage> answer);
    // Drops the oldest images while the held ones are over their byte budget.
    void trimImages();
    void attachImage(const std::string& messageID, const std::string& path, FetchedImage image);
    void startEventTask(const std::shared_ptr<ZorvAIChatSession>& session);
    static Task<void> readEvents(std::weak_ptr<ZorvAIChatViewModel> weak,
                                 std::shared_ptr<ZorvAIChatSession> session, CancelToken token);
    static Task<void> fetchImage(std::weak_ptr<ZorvAIChatViewModel> weak, ImageFetcher fetcher,
                                 std::string path, std::string messageID);

    Executor executor_;
    std::shared_ptr<ZorvAIChatTransport> transport_;
    ZorvAIProviderConnection connection_;
    std::shared_ptr<const Clock> clock_;
    Limits limits_;
    Logger mediaLog_{"com.zorv.remote", "zorvai.media"};
    Logger log_{"com.zorv.remote.client", "zorvai.chat"};

    Observable<std::vector<ZorvAIChatMessage>> messages_;
    Observable<std::string> composerText_;
    Observable<std::vector<ZorvAIPendingAttachment>> pendingAttachments_;
    Observable<std::optional<std::string>> attachmentError_;
    Observable<bool> isStreaming_{false};
    Observable<bool> isConnecting_{true};
    Observable<std::optional<ZorvAIChatTransportState>> transportState_;
    Observable<std::optional<std::string>> connectionError_;

    std::shared_ptr<ZorvAIChatSession> session_;
    TaskHandle eventTask_;
    std::vector<StreamingReply> streaming_;  // oldest first
    static constexpr std::size_t maxCutRuns = 64;
    static constexpr std::size_t maxCutRunBytes = 64u << 10;
    std::deque<std::string> cutRuns_;  // oldest first
    std::size_t cutRunBytes_ = 0;
    std::size_t heldBytes_ = 0;  // what the messages hold, as messageBytes counts it
    bool trimmed_ = false;       // the conversation has been over its bounds
    std::unordered_set<std::string> requestedImagePaths_;
    std::deque<std::string> requestedOrder_;  // the same paths, oldest first
    struct WaitingFetch {
        std::string path;
        std::string messageID;
    };
    std::deque<WaitingFetch> waitingFetches_;  // oldest first
    // What the waiting requests hold, in all and by message.
    std::size_t waitingFetchBytes_ = 0;
    std::unordered_map<std::string, std::size_t> waitingFetchBytesByMessage_;
    std::size_t runningFetches_ = 0;
    struct HeldImage {
        std::string messageID;
        std::string imageID;
        std::string path;
        std::size_t bytes = 0;
    };
    std::deque<HeldImage> heldImages_;  // in order of arrival
    std::size_t heldImageBytes_ = 0;    // as counted on arrival (images of trimmed messages too)
    bool imagesTrimmed_ = false;        // the images have been over their budget
    bool historyLoaded_ = false;
    bool opening_ = false;
    // Counts close() calls: an opening that a close overtook closes what it opened.
    std::uint64_t closeGeneration_ = 0;
};

}  // namespace zorv
