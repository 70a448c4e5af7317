// The chat view model's staged attachments and inline images.

#include <algorithm>

#include "Platform/Crypto.hpp"
#include "ZorvAI/Chat/ZorvAIChatViewModel.hpp"

namespace zorv {

void ZorvAIChatViewModel::addAttachments(std::vector<ZorvAIChatAttachment> attachments) {
    attachmentError_.set(std::nullopt);
    std::vector<std::string> rejected;
    pendingAttachments_.modify([&](std::vector<ZorvAIPendingAttachment>& staged) {
        std::size_t total = 0;
        for (const auto& s : staged) total += s.byteCount();
        const auto before = staged.size();
        for (auto& attachment : attachments) {
            const std::size_t size = attachment.content.size();
            // The per-file test comes first so that the sum below never sees a size past it.
            const bool fits = staged.size() < maxAttachmentCount && size <= maxAttachmentBytes &&
                              total + size <= maxTotalAttachmentBytes;
            if (!fits) {
                rejected.push_back(attachment.fileName);
                continue;
            }
            total += size;
            staged.push_back(ZorvAIPendingAttachment{makeUuidString(), std::move(attachment)});
        }
        return staged.size() != before;
    });
    if (rejected.empty()) return;
    std::string names;
    for (const auto& name : rejected) names += (names.empty() ? "" : ", ") + name;
    attachmentError_.set("Couldn't attach " + names + ": exceeds the 20 MB per-file or total size limit.");
}

void ZorvAIChatViewModel::removeAttachment(const std::string& id) {
    pendingAttachments_.modify([&](std::vector<ZorvAIPendingAttachment>& staged) {
        return std::erase_if(staged, [&](const ZorvAIPendingAttachment& a) { return a.id == id; }) > 0;
    });
    if (pendingAttachments_->empty()) attachmentError_.set(std::nullopt);
}

void ZorvAIChatViewModel::clearAttachments() {
    pendingAttachments_.set({});
    attachmentError_.set(std::nullopt);
}

void ZorvAIChatViewModel::reportAttachmentError(std::string text) { attachmentError_.set(std::move(text)); }

void ZorvAIChatViewModel::requestInlineImage(const std::string& path, const std::string& messageID) {
    const bool hasFetcher = static_cast<bool>(imageFetcher);
    const bool duplicate = requestedImagePaths_.contains(path);
    mediaLog_.notice("ZORVMEDIA requestInlineImage path={} fetcher={} dup={}", pub(path), pub(hasFetcher),
                     pub(duplicate));
    if (!hasFetcher || duplicate) return;
    if (path.size() > maxImagePathBytes) {
        mediaLog_.notice("ZORVMEDIA image path of {} bytes is longer than a file's: not fetched",
                         pub(path.size()));
        return;
    }
    rememberImagePath(path);
    // However many wait, each is fetched in its turn: what they hold counts in the conversation's
    // size, and a request goes only with its message (trimConversation).
    const std::size_t bytes = waitingFetchBytes(path, messageID);
    waitingFetchBytes_ += bytes;
    waitingFetchBytesByMessage_[messageID] += bytes;
    waitingFetches_.push_back({path, messageID});
    startWaitingFetches();
}

std::size_t ZorvAIChatViewModel::waitingFetchBytes(const std::string& path, const std::string& messageID) {
    return sizeof(WaitingFetch) + path.size() + messageID.size();
}

void ZorvAIChatViewModel::dropWaitingFetches(const std::unordered_set<std::string>& messageIDs) {
    std::size_t dropped = 0;
    std::erase_if(waitingFetches_, [&](const WaitingFetch& w) {
        if (!messageIDs.contains(w.messageID)) return false;
        // Forgotten, so that a later mention asks again.
        forgetImagePath(w.path);
        ++dropped;
        return true;
    });
    for (const auto& id : messageIDs) {
        auto it = waitingFetchBytesByMessage_.find(id);
        if (it == waitingFetchBytesByMessage_.end()) continue;
        waitingFetchBytes_ -= it->second;
        waitingFetchBytesByMessage_.erase(it);
    }
    if (dropped > 0)
        mediaLog_.notice("ZORVMEDIA {} waiting images not fetched: their messages left the conversation",
                         pub(dropped));
}

void ZorvAIChatViewModel::rememberImagePath(const std::string& path) {
    requestedImagePaths_.insert(path);
    requestedOrder_.push_back(path);
    while (requestedOrder_.size() > limits_.maxRememberedImagePaths) {
        requestedImagePaths_.erase(requestedOrder_.front());
        requestedOrder_.pop_front();
    }
}

void ZorvAIChatViewModel::forgetImagePath(const std::string& path) {
    if (requestedImagePaths_.erase(path) == 0) return;
    if (auto it = std::find(requestedOrder_.begin(), requestedOrder_.end(), path);
        it != requestedOrder_.end())
        requestedOrder_.erase(it);
}

void ZorvAIChatViewModel::startWaitingFetches() {
    while (imageFetcher && runningFetches_ < limits_.maxImageFetchesAtOnce && !waitingFetches_.empty()) {
        WaitingFetch next = std::move(waitingFetches_.front());
        waitingFetches_.pop_front();
        const std::size_t bytes = waitingFetchBytes(next.path, next.messageID);
        waitingFetchBytes_ -= bytes;
        if (auto it = waitingFetchBytesByMessage_.find(next.messageID);
            it != waitingFetchBytesByMessage_.end() && (it->second -= bytes) == 0)
            waitingFetchBytesByMessage_.erase(it);
        ++runningFetches_;
        spawnDetached(
            executor_,
            fetchImage(weak_from_this(), imageFetcher, std::move(next.path), std::move(next.messageID)),
            "chat image fetch");
    }
}

Task<void> ZorvAIChatViewModel::fetchImage(std::weak_ptr<ZorvAIChatViewModel> weak, ImageFetcher fetcher,
                                           std::string path, std::string messageID) {
    auto requested = path;
    auto answer = co_await fetcher(std::move(requested));
    if (auto self = weak.lock()) self->imageFetchEnded(messageID, path, std::move(answer));
}

void ZorvAIChatViewModel::imageFetchEnded(const std::string& messageID, const std::string& path,
                                          std::optional<FetchedImage> answer) {
    --runningFetches_;
    if (answer) attachImage(messageID, path, std::move(*answer));
    startWaitingFetches();
}

void ZorvAIChatViewModel::attachImage(const std::string& messageID, const std::string& path, FetchedImage image) {
    // The message is found again by id: it may have streamed further, and an answer for a message
    // that is no longer listed is dropped.
    changeMessage(messageID, [&](ZorvAIChatMessage& m) {
        for (const auto& existing : m.images)
            if (existing.path == path) return false;
        HeldImage held{messageID, makeUuidString(), path, 0};
        // As the conversation's bound counts an image.
        held.bytes = sizeof(ZorvAIChatInlineImage) + held.imageID.size() + path.size() +
                     image.mimeType.size() + image.data.size();
        m.images.push_back(
            ZorvAIChatInlineImage{held.imageID, path, std::move(image.mimeType), std::move(image.data)});
        heldImageBytes_ += held.bytes;
        heldImages_.push_back(std::move(held));
        return true;
    });
    trimImages();
    trimConversation();
}

void ZorvAIChatViewModel::trimImages() {
    while (heldImageBytes_ > limits_.maxImageBytes && !heldImages_.empty()) {
        HeldImage oldest = std::move(heldImages_.front());
        heldImages_.pop_front();
        heldImageBytes_ -= oldest.bytes;
        changeMessage(oldest.messageID, [&](ZorvAIChatMessage& m) {
            return std::erase_if(m.images,
                                 [&](const ZorvAIChatInlineImage& i) { return i.id == oldest.imageID; }) > 0;
        });
        // Named again, it is fetched again.
        forgetImagePath(oldest.path);
        if (!imagesTrimmed_) {
            imagesTrimmed_ = true;
            mediaLog_.notice("ZORVMEDIA images over {} bytes: the oldest give way",
                             pub(limits_.maxImageBytes));
        }
    }
}

}  // namespace zorv
