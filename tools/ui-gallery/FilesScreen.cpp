#include "FilesScreen.hpp"

#include "ZorvShared/FileBrowser/Views/FileBrowserView.hpp"

namespace zorv {

QWidget* makeFilesScreen() {
    using View = FileBrowserView;
    using Activity = View::TransferActivity;
    const std::string folder = "/Users/maria/Projects/Launch";
    View::Model::State state;
    state.stack = {"", "/Users/maria/Projects", folder};
    state.loading = false;
    auto entry = [&](const char* name, bool dir, std::optional<std::int64_t> size) {
        return View::Entry{name, folder + "/" + name, dir, size, 1'733'000'000.0};
    };
    state.entries = {
        entry("Assets", true, std::nullopt),           entry("Renders", true, std::nullopt),
        entry("keynote-final.pdf", false, 4'812'337),  entry("launch-trailer.mov", false, 286'400'000),
        entry("press-photo.jpg", false, 2'140'000),    entry("notes.txt", false, 532),
        entry("site-backup.tar.gz", false, 91'300'000)};
    auto download = [&](const char* name, Activity::State s, const char* detail, View::DownloadRowState row) {
        const std::string path = folder + "/" + name;
        state.rowStates[path] = row;
        state.downloadTransfers[FileBrowserModel::downloadTransferId(path)] =
            Activity{FileBrowserModel::downloadTransferId(path),
                     name,
                     Activity::Direction::download,
                     s,
                     {},
                     {},
                     detail,
                     {}};
    };
    download("launch-trailer.mov", Activity::State::active, "Downloading from host",
             View::DownloadRowState::downloading());
    download("press-photo.jpg", Activity::State::active, "Waiting for room to download from host",
             View::DownloadRowState::waitingForRoom());
    download("keynote-final.pdf", Activity::State::success, "Saved to Downloads",
             View::DownloadRowState::saved());
    download("site-backup.tar.gz", Activity::State::failure, "Checksum mismatch",
             View::DownloadRowState::failed("Checksum mismatch"));
    View::Inputs inputs{"Maria's MacBook Pro",
                        View::ConnectionState::ready,
                        {Activity{"send-1",
                                  "budget-2025.xlsx",
                                  Activity::Direction::upload,
                                  Activity::State::active,
                                  1'200'000,
                                  3'400'000,
                                  "Sending to host",
                                  {}}},
                        [](const std::string&) {},
                        false,
                        [] {},
                        true};  // reduce motion: a still picture
    auto* view = new View(std::move(inputs));
    view->setState(std::move(state));
    view->setMinimumHeight(640);
    return view;
}

}  // namespace zorv
