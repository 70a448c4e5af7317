#pragma once
// FileBrowserModel: the state and rules of the Files screen, without any widget: the folder path
// stack with push, pop and back, the listing of the current folder, the choice of what the browser
// panel shows, the file rows' downloads and the merged, ordered transfer list.
//
// Paths are never built or split here: the stack's first element "" names the host's home folder
// and every later one is a directory entry's path exactly as the host reported it.
//
// A folder too large for one message comes as the entries that fit and an error that says how many
// were left out and why ("listing_truncated: 550 of 1000 entries not listed (too many for one
// message)"; names that are not UTF-8 are left out the same way). That is no failure: the entries are
// shown, with a line that counts the rest and gives the host's reason (`leftOut`); every other error
// is one.
//
// Listings are neither cancelled nor serialised: each applies its own result when it completes, so
// the last to complete decides the entries. Downloads of different files run side by side; each
// writes only its own row state and its own transfer record ("download-{path}"). A download that
// the client holds back for want of room says so on its row and in its record until it moves again.
//
// Ownership and threads: the screen's owner creates it (create()) with the two dependency functions
// and an executor; every call and every state change happens on that executor, and `onChange` is
// called there after each change (the view posts the state on to the UI thread). Running listings
// and downloads hold the model weakly: when it is gone they finish and their results are dropped.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Executor.hpp"
#include "ZorvShared/FileBrowser/FSClient.hpp"
#include "ZorvShared/Wire/ControlMessage.hpp"

namespace zorv {

class FileBrowserModel : public std::enable_shared_from_this<FileBrowserModel> {
public:
    using Entry = ControlMessage::FsListResponse::Entry;

    // The screen's two dependencies. Failures come back as values (the response's or the result's
    // error), never as exceptions. A download may tell the screen, from any thread while it runs,
    // that it waits for room and that it moves again; one that never does is fine.
    struct Deps {
        using ListingResponse = std::function<Task<ControlMessage::FsListResponse>(std::string path)>;
        using DownloadPhaseFn = FSClient::DownloadPhaseObserver;
        using DownloadResultFn =
            std::function<Task<FSClient::DownloadResult>(Entry entry, DownloadPhaseFn onPhase)>;
        using Listing = std::function<Task<std::vector<Entry>>(std::string path)>;
        using Download = std::function<Task<std::optional<std::filesystem::path>>(Entry entry)>;

        ListingResponse listingResponse;
        DownloadResultFn downloadResult;

        // Adapts simpler functions: a listing that cannot report an error (request id "", no error)
        // and a download whose missing file becomes "Download failed or timed out.".
        static Deps fromListing(Listing listing, Download download);
        // Binds to an FSClient on its own executor (the calls hop there and back).
        static Deps forClient(std::shared_ptr<FSClient> client, Executor clientExecutor);
    };

    // The session's control channel as the screen shows it.
    enum class ConnectionState { ready, waiting, reconnecting, offline };

    struct TransferActivity {
        enum class Direction { upload, download };
        enum class State { preparing, active, waitingForConfirmation, success, failure };

        std::string id;
        std::string name;
        Direction direction = Direction::download;
        State state = State::preparing;
        std::optional<std::int64_t> sentBytes;
        std::optional<std::int64_t> totalBytes;
        std::string detail;
        std::optional<std::filesystem::path> localURL;

        bool inProgress() const {
            return state == State::preparing || state == State::active ||
                   state == State::waitingForConfirmation;
        }
        bool operator==(const TransferActivity&) const = default;
    };

    struct DownloadRowState {
        enum class Kind { downloading, waitingForRoom, saved, failed };
        Kind kind = Kind::downloading;
        std::string text;  // the readable reason of `failed`

        static DownloadRowState downloading() { return {Kind::downloading, {}}; }
        static DownloadRowState waitingForRoom() { return {Kind::waitingForRoom, {}}; }
        // A download of the row runs (moving or waiting): it cannot be started again.
        bool running() const { return kind == Kind::downloading || kind == Kind::waitingForRoom; }
        static DownloadRowState saved() { return {Kind::saved, {}}; }
        static DownloadRowState failed(std::string text) { return {Kind::failed, std::move(text)}; }
        bool operator==(const DownloadRowState&) const = default;
    };

    // What the browser panel shows under the breadcrumb.
    enum class Content { waiting, loading, folderError, fileList, empty };
    // What the breadcrumb's back button does.
    enum class BackAction { exit, pop, nothing };

    // What a listing cut to one message left out: how many entries of how many the folder has, and
    // why, in the host's words ("names that are not UTF-8"); each absent when the host's text does not
    // say.
    struct LeftOut {
        std::optional<std::uint64_t> count;
        std::optional<std::uint64_t> total;
        std::optional<std::string> reason;
        bool operator==(const LeftOut&) const = default;
    };

    struct State {
        std::vector<std::string> stack{std::string()};
        std::vector<Entry> entries;
        bool loading = true;
        std::optional<std::string> error;  // a listing that failed, never a cut one
        std::optional<LeftOut> leftOut;    // the last listing was cut to what fits in one message
        std::map<std::string, DownloadRowState> rowStates;          // by entry path
        std::map<std::string, TransferActivity> downloadTransfers;  // by transfer id
        bool operator==(const State&) const = default;
    };

    static std::shared_ptr<FileBrowserModel> create(Deps deps, Executor executor);

    const State& state() const { return state_; }
    // Called on the model's executor after every change of state().
    std::function<void()> onChange;

    // Lists the current folder.
    Task<void> reload();
    // Starts a listing of the current folder (the screen appearing, Refresh, Retry).
    void refresh();
    void push(std::string path);
    void pop();
    // Starts one download and returns at once.
    void startDownload(const Entry& entry);

    // The breadcrumb's text for the current folder: its path, or "~" at home.
    static std::string displayPath(const std::vector<std::string>& stack);
    static Content content(ConnectionState connection, const State& state);
    // The folder error state's title and detail for a listing's error code.
    struct Wording {
        std::string title;
        std::string detail;
    };
    static Wording folderErrorWording(const std::string& code);
    // A listing's error that only says the listing was cut to one message, read; none otherwise.
    static std::optional<LeftOut> leftOutOf(const std::string& error);
    // The file list's closing line for a cut listing of `shown` entries: the count and the host's
    // reason ("too many for one listing" when it gives none).
    static std::string leftOutText(const LeftOut& leftOut, std::size_t shown);
    static BackAction backAction(std::size_t stackSize, bool hasOnExit);
    static bool backEnabled(std::size_t stackSize, bool hasOnExit) { return stackSize > 1 || hasOnExit; }
    // "download-" + the entry's path.
    static std::string downloadTransferId(const std::string& path) { return "download-" + path; }

    // The owner's transfers then the screen's downloads; running ones first, each group in file-name
    // order; records that compare equal keep their order.
    static std::vector<TransferActivity> allTransfers(
        const std::vector<TransferActivity>& external,
        const std::map<std::string, TransferActivity>& downloads);
    static std::size_t activeTransferCount(const std::vector<TransferActivity>& transfers);

private:
    FileBrowserModel(Deps deps, Executor executor);
    void changed();
    static Task<void> runListing(std::weak_ptr<FileBrowserModel> weak);
    static Task<void> runDownload(std::weak_ptr<FileBrowserModel> weak, Executor executor,
                                  Deps::DownloadResultFn download, Entry entry);
    // The row state and transfer record of a running download.
    void showRunningDownload(const Entry& entry, bool waitingForRoom);

    Deps deps_;
    Executor executor_;
    State state_;
};

}  // namespace zorv
