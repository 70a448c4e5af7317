// The chat view model's staged attachments and inline images.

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
    if (path.size() > maxImagePathBytes || requestedImagePaths_.size() >= limits_.maxRequestedImagePaths)
        return;
    requestedImagePaths_.insert(path);
    spawnDetached(executor_, fetchImage(weak_from_this(), imageFetcher, path, messageID), "chat image fetch");
}

Task<void> ZorvAIChatViewModel::fetchImage(std::weak_ptr<ZorvAIChatViewModel> weak, ImageFetcher fetcher,
                                           std::string path, std::string messageID) {
    auto requested = path;
    auto answer = co_await fetcher(std::move(requested));
    if (!answer) co_return;
    if (auto self = weak.lock()) self->attachImage(messageID, path, std::move(*answer));
}

void ZorvAIChatViewModel::attachImage(const std::string& messageID, const std::string& path, FetchedImage image) {
    // The message is found again by id: it may have streamed further, and an answer for a message
    // that is no longer listed is dropped.
    changeMessage(messageID, [&](ZorvAIChatMessage& m) {
        for (const auto& existing : m.images)
            if (existing.path == path) return false;
        m.images.push_back(ZorvAIChatInlineImage{makeUuidString(), path, std::move(image.mimeType),
                                                 std::move(image.data)});
        return true;
    });
    trimConversation();
}

}  // namespace zorv
