#include "ZorvShared/FileBrowser/FileBrowserModel.hpp"

#include <algorithm>
#include <charconv>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "Platform/TaskHandle.hpp"
#include "ZorvShared/FileBrowser/FileTransferFormat.hpp"

namespace zorv {

namespace asio = boost::asio;
using ListResponse = ControlMessage::FsListResponse;

FileBrowserModel::Deps FileBrowserModel::Deps::fromListing(Listing listing, Download download) {
    Deps deps;
    deps.listingResponse = [listing = std::move(listing)](std::string path) -> Task<ListResponse> {
        std::vector<Entry> entries = co_await listing(path);
        co_return ListResponse{"", std::move(path), std::move(entries), std::nullopt};
    };
    deps.downloadResult = [download = std::move(download)](
                              Entry entry, DownloadPhaseFn) -> Task<FSClient::DownloadResult> {
        std::optional<std::filesystem::path> url = co_await download(std::move(entry));
        if (url) co_return FSClient::DownloadResult{std::move(url), std::nullopt};
        co_return FSClient::DownloadResult{std::nullopt, std::string("Download failed or timed out.")};
    };
    return deps;
}

FileBrowserModel::Deps FileBrowserModel::Deps::forClient(std::shared_ptr<FSClient> client,
                                                         Executor clientExecutor) {
    Deps deps;
    deps.listingResponse = [client, clientExecutor](std::string path) -> Task<ListResponse> {
        co_return co_await asio::co_spawn(clientExecutor, client->listResponse(std::move(path)),
                                          asio::use_awaitable);
    };
    deps.downloadResult = [client, clientExecutor](
                              Entry entry, DownloadPhaseFn onPhase) -> Task<FSClient::DownloadResult> {
        co_return co_await asio::co_spawn(
            clientExecutor,
            client->downloadResult(entry.path, entry.name, entry.sizeBytes, std::move(onPhase)),
            asio::use_awaitable);
    };
    return deps;
}

std::shared_ptr<FileBrowserModel> FileBrowserModel::create(Deps deps, Executor executor) {
    return std::shared_ptr<FileBrowserModel>(new FileBrowserModel(std::move(deps), std::move(executor)));
}

FileBrowserModel::FileBrowserModel(Deps deps, Executor executor)
    : deps_(std::move(deps)), executor_(std::move(executor)) {}

void FileBrowserModel::changed() {
    if (onChange) onChange();
}

Task<void> FileBrowserModel::reload() {
    co_await runListing(weak_from_this());
}

// Holds the model only between its suspensions, so a model that goes away meanwhile just drops
// the result.
Task<void> FileBrowserModel::runListing(std::weak_ptr<FileBrowserModel> weak) {
    auto self = weak.lock();
    if (!self) co_return;
    self->state_.loading = true;
    self->state_.error.reset();
    self->state_.leftOut.reset();
    self->changed();
    const std::string path = self->state_.stack.empty() ? std::string() : self->state_.stack.back();
    auto listing = self->deps_.listingResponse;
    self.reset();
    ListResponse response = co_await listing(path);
    self = weak.lock();
    if (!self) co_return;
    self->state_.entries = std::move(response.entries);
    self->state_.leftOut = response.error ? leftOutOf(*response.error) : std::nullopt;
    if (self->state_.leftOut) response.error.reset();
    self->state_.error = std::move(response.error);
    self->state_.loading = false;
    self->changed();
}

void FileBrowserModel::refresh() {
    spawnDetached(executor_, runListing(weak_from_this()), "file browser listing");
}

void FileBrowserModel::push(std::string path) {
    state_.stack.push_back(std::move(path));
    changed();
    refresh();
}

void FileBrowserModel::pop() {
    if (state_.stack.size() <= 1) return;
    state_.stack.pop_back();
    changed();
    refresh();
}

void FileBrowserModel::startDownload(const Entry& entry) {
    showRunningDownload(entry, false);
    changed();
    spawnDetached(executor_, runDownload(weak_from_this(), executor_, deps_.downloadResult, entry),
                  "file browser download");
}

void FileBrowserModel::showRunningDownload(const Entry& entry, bool waitingForRoom) {
    using Activity = TransferActivity;
    const std::string id = downloadTransferId(entry.path);
    state_.rowStates[entry.path] =
        waitingForRoom ? DownloadRowState::waitingForRoom() : DownloadRowState::downloading();
    state_.downloadTransfers[id] =
        Activity{id,
                 entry.name,
                 Activity::Direction::download,
                 Activity::State::active,
                 std::nullopt,
                 std::nullopt,
                 waitingForRoom ? "Waiting for room to download from host" : "Downloading from host",
                 std::nullopt};
}

Task<void> FileBrowserModel::runDownload(std::weak_ptr<FileBrowserModel> weak, Executor executor,
                                         Deps::DownloadResultFn download, Entry entry) {
    using Activity = TransferActivity;
    const std::string id = downloadTransferId(entry.path);
    // A phase that reaches the model after the download ended (or after another download of the
    // same file began) changes nothing.
    auto ended = std::make_shared<bool>(false);
    auto onPhase = [weak, executor, entry, ended](FSClient::DownloadPhase phase) {
        asio::post(executor, [weak, entry, ended, phase] {
            auto self = weak.lock();
            if (!self || *ended) return;
            self->showRunningDownload(entry, phase == FSClient::DownloadPhase::waitingForRoom);
            self->changed();
        });
    };
    FSClient::DownloadResult result = co_await download(entry, std::move(onPhase));
    *ended = true;
    auto self = weak.lock();
    if (!self) co_return;
    State& s = self->state_;
    if (!result.url) {
        const std::string text = readableTransferError(result.error);
        s.rowStates[entry.path] = DownloadRowState::failed(text);
        s.downloadTransfers[id] = Activity{id,
                                           entry.name,
                                           Activity::Direction::download,
                                           Activity::State::failure,
                                           std::nullopt,
                                           std::nullopt,
                                           text,
                                           std::nullopt};
    } else {
        // An error that comes with a file does not undo the file.
        s.rowStates[entry.path] = DownloadRowState::saved();
        s.downloadTransfers[id] =
            Activity{id,           entry.name,   Activity::Direction::download, Activity::State::success,
                     std::nullopt, std::nullopt, "Saved to Downloads",          result.url};
    }
    self->changed();
}

std::string FileBrowserModel::displayPath(const std::vector<std::string>& stack) {
    if (stack.empty() || stack.back().empty()) return "~";
    return stack.back();
}

FileBrowserModel::Content FileBrowserModel::content(ConnectionState connection, const State& state) {
    if (connection == ConnectionState::waiting) return Content::waiting;
    if (state.loading) return Content::loading;
    if (state.error) return Content::folderError;
    if (!state.entries.empty() || state.leftOut) return Content::fileList;
    return Content::empty;
}

FileBrowserModel::Wording FileBrowserModel::folderErrorWording(const std::string& code) {
    if (code == "outside_home")
        return {"Folder unavailable", "The host did not allow access to this location."};
    if (code == "timeout")
        return {"Download failed or timed out.",
                "The host did not answer in time. Retry when the session is stable."};
    if (code == FSClient::unreadableAnswer)
        return {"Folder unavailable", "The host's answer could not be read."};
    return {"Download failed or timed out.", "Choose another folder or retry this location."};
}

std::optional<FileBrowserModel::LeftOut> FileBrowserModel::leftOutOf(const std::string& error) {
    static constexpr std::string_view kCut = "listing_truncated";
    std::string_view text(error);
    if (!text.starts_with(kCut)) return std::nullopt;
    text.remove_prefix(kCut.size());
    if (!text.empty() && text.front() != ':') return std::nullopt;  // another code that begins alike
    // ": <count> of <total> entries not listed …"; a text that says less still marks a cut listing.
    auto number = [&text]() -> std::optional<std::uint64_t> {
        while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
        std::uint64_t value = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (ec != std::errc()) return std::nullopt;
        text.remove_prefix(static_cast<std::size_t>(end - text.data()));
        return value;
    };
    LeftOut out;
    if (!text.empty()) text.remove_prefix(1);
    out.count = number();
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    if (out.count && text.starts_with("of ")) {
        text.remove_prefix(3);
        out.total = number();
    }
    if (out.total && *out.total < *out.count) out.total.reset();
    // "… entries not listed (<reason>)": the host's reason closes its text, in parentheses.
    if (const auto open = text.find('('); open != std::string_view::npos && text.ends_with(')')) {
        const std::string_view reason = text.substr(open + 1, text.size() - open - 2);
        if (!reason.empty()) out.reason = std::string(reason);
    }
    return out;
}

std::string FileBrowserModel::leftOutText(const LeftOut& leftOut, std::size_t shown) {
    const std::string why = leftOut.reason.value_or("too many for one listing");
    if (!leftOut.count) return "Some entries of this folder are not listed: " + why + ".";
    const std::string entries = *leftOut.count == 1 ? " entry" : " entries";
    std::string text = std::to_string(*leftOut.count) + " more" + entries + " not listed";
    if (leftOut.total)
        text += " (" + std::to_string(shown) + " of " + std::to_string(*leftOut.total) + " shown)";
    return text + ": " + why + ".";
}

FileBrowserModel::BackAction FileBrowserModel::backAction(std::size_t stackSize, bool hasOnExit) {
    if (stackSize < 2) return hasOnExit ? BackAction::exit : BackAction::nothing;
    return BackAction::pop;
}

std::vector<FileBrowserModel::TransferActivity> FileBrowserModel::allTransfers(
    const std::vector<TransferActivity>& external, const std::map<std::string, TransferActivity>& downloads) {
    std::vector<TransferActivity> all = external;
    for (const auto& [id, record] : downloads) all.push_back(record);
    std::stable_sort(all.begin(), all.end(), [](const TransferActivity& a, const TransferActivity& b) {
        if (a.inProgress() != b.inProgress()) return a.inProgress();
        return localizedStandardLess(a.name, b.name);
    });
    return all;
}

std::size_t FileBrowserModel::activeTransferCount(const std::vector<TransferActivity>& transfers) {
    return static_cast<std::size_t>(std::count_if(transfers.begin(), transfers.end(),
                                                  [](const TransferActivity& t) { return t.inProgress(); }));
}

}  // namespace zorv
