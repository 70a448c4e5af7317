#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>

#include <QAbstractButton>
#include <QLabel>
#include <QProgressBar>

#include "ZorvShared/DesignSystem/Views/ZorvAppearance.hpp"
#include "ZorvShared/FileBrowser/Views/FileBrowserView.hpp"
#include "ZorvShared/FileBrowser/Views/FileTransferRail.hpp"
#include "ZorvSharedUI/UiTestSupport.hpp"

namespace zorv {
namespace {

using View = FileBrowserView;
using Activity = View::TransferActivity;
using uitest::named;

const View::Entry kFolder{"Projects", "/Users/me/Projects", true, 4096, 1.0};
const View::Entry kFile{"a.txt", "/Users/me/a.txt", false, 16000, 2.0};
const View::Entry kNoSize{"b.bin", "/Users/me/b.bin", false, std::nullopt, std::nullopt};

QString labelText(const QWidget* root, const QString& name) {
    auto* l = named<QLabel>(root, name);
    return l ? l->text() : QString("<missing %1>").arg(name);
}

View::Model::State listed(std::vector<View::Entry> entries, std::vector<std::string> stack = {""}) {
    View::Model::State s;
    s.stack = std::move(stack);
    s.loading = false;
    s.entries = std::move(entries);
    return s;
}

class FileBrowserViewTest : public ::testing::Test {
protected:
    FileBrowserViewTest() { uitest::app(); }

    std::unique_ptr<View> make(View::Inputs inputs, View::Model::State state, int width = 1100) {
        auto v = std::make_unique<View>(std::move(inputs));
        v->setActions({[this] { ++refreshes_; }, [this](const std::string& p) { pushed_.push_back(p); },
                       [this] { ++pops_; }, [this](const View::Entry& e) { downloads_.push_back(e.path); }});
        v->setState(std::move(state));
        v->resize(width, 700);
        v->show();
        QApplication::processEvents();
        return v;
    }

    int refreshes_ = 0, pops_ = 0;
    std::vector<std::string> pushed_, downloads_;
};

TEST_F(FileBrowserViewTest, ContentRegionSplitsAt860) {
    EXPECT_TRUE(View::sideBySide(860));
    EXPECT_FALSE(View::sideBySide(859));
    EXPECT_DOUBLE_EQ(View::railWidth(900), 280);
    EXPECT_DOUBLE_EQ(View::railWidth(1100), 308);
    EXPECT_DOUBLE_EQ(View::railWidth(1400), 340);
    EXPECT_DOUBLE_EQ(View::railHeight(400), 180);
    EXPECT_DOUBLE_EQ(View::railHeight(600), 204);
    EXPECT_DOUBLE_EQ(View::railHeight(900), 260);

    auto wide =
        make({"Studio", View::ConnectionState::ready, {}, {}, false, {}, false}, listed({kFile}), 1100);
    auto* rail = named(wide.get(), "file-mode.transfers");
    ASSERT_NE(rail, nullptr);
    EXPECT_EQ(rail->width(), 308);
    EXPECT_GT(rail->x(), 0);
    auto narrow =
        make({"Studio", View::ConnectionState::ready, {}, {}, false, {}, false}, listed({kFile}), 700);
    rail = named(narrow.get(), "file-mode.transfers");
    EXPECT_EQ(rail->width(), named(narrow.get(), "file-browser.region")->width());
    EXPECT_GT(rail->y(), 0);
}

TEST_F(FileBrowserViewTest, ConnectionStatesDriveChipBannerSendAndContent) {
    struct Row {
        View::ConnectionState state;
        const char* chip;
        const char* banner;  // nullptr: none
        bool sendEnabled;
        const char* content;
    };
    const Row rows[] = {
        {View::ConnectionState::ready, "Ready", nullptr, true, "file-browser.list"},
        {View::ConnectionState::waiting, "Waiting for control", nullptr, false, "file-browser.waiting"},
        {View::ConnectionState::reconnecting, "Reconnecting", "Reconnecting. Transfers are paused.", false,
         "file-browser.list"},
        {View::ConnectionState::offline, "Offline", "Offline. Transfers are paused.", false,
         "file-browser.list"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.chip);
        std::vector<std::string> sentFrom;
        auto v = make(
            {"Studio", row.state, {}, [&](const std::string& p) { sentFrom.push_back(p); }, false, {}, false},
            listed({kFile}, {"", "/Users/me/Projects"}));
        EXPECT_EQ(labelText(v.get(), "file-mode.connection-state.text"), row.chip);
        if (row.banner)
            EXPECT_EQ(labelText(v.get(), "file-browser.reconnecting.text"), row.banner);
        else
            EXPECT_EQ(named(v.get(), "file-browser.reconnecting"), nullptr);
        auto* send = named<QAbstractButton>(v.get(), "file-mode.send-to-host");
        ASSERT_NE(send, nullptr);
        EXPECT_EQ(send->isEnabled(), row.sendEnabled);
        EXPECT_EQ(send->toolTip(),
                  row.sendEnabled ? "Send a local file to Studio." : "Waiting for the control channel.");
        EXPECT_EQ(send->accessibleName(), "Send a local file to Studio");
        EXPECT_NE(named(v.get(), row.content), nullptr);
        if (row.sendEnabled) {
            send->click();
            EXPECT_EQ(sentFrom, std::vector<std::string>{"/Users/me/Projects"});
        }
    }
    // The owner's veto, and no action at all: no button.
    auto vetoed = make(
        {"Studio", View::ConnectionState::ready, {}, [](const std::string&) {}, true, {}, false}, listed({}));
    EXPECT_FALSE(named<QAbstractButton>(vetoed.get(), "file-mode.send-to-host")->isEnabled());
    auto none = make({"Studio", View::ConnectionState::ready, {}, {}, false, {}, false}, listed({}));
    EXPECT_EQ(named(none.get(), "file-mode.send-to-host"), nullptr);
    EXPECT_NE(named(none.get(), "file-browser.refresh"), nullptr);
    EXPECT_NE(named(none.get(), "file-browser.empty"), nullptr);
}

TEST_F(FileBrowserViewTest, FolderErrorsWordTheirCodesAndOfferBackBelowHome) {
    struct Row {
        const char* code;
        const char* title;
        const char* detail;
    };
    const Row rows[] = {
        {"outside_home", "Folder unavailable", "The host did not allow access to this location."},
        {"timeout", "Download failed or timed out.",
         "The host did not answer in time. Retry when the session is stable."},
        {"permission_denied", "Download failed or timed out.",
         "Choose another folder or retry this location."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.code);
        auto state = listed({kFile});  // an error wins over entries
        state.error = row.code;
        auto v = make({"Studio", View::ConnectionState::ready, {}, {}, false, {}, false}, state);
        EXPECT_EQ(labelText(v.get(), "file-browser.error.title"), row.title);
        EXPECT_EQ(labelText(v.get(), "file-browser.error.detail"), row.detail);
        EXPECT_EQ(named(v.get(), "file-browser.error.back"), nullptr);
        named<QAbstractButton>(v.get(), "file-browser.retry")->click();
    }
    EXPECT_EQ(refreshes_, 3);
    auto below = listed({}, {"", "/Users/me/Projects"});
    below.error = "timeout";
    auto v = make({"Studio", View::ConnectionState::ready, {}, {}, false, {}, false}, below);
    named<QAbstractButton>(v.get(), "file-browser.error.back")->click();
    EXPECT_EQ(pops_, 1);
}

TEST_F(FileBrowserViewTest, BackButtonExitsAtHomeAndPopsBelow) {
    int exits = 0;
    auto noExit = make({"Studio", View::ConnectionState::ready, {}, {}, false, {}, false}, listed({}));
    auto* back = named<QAbstractButton>(noExit.get(), "file-browser.back");
    EXPECT_FALSE(back->isEnabled());
    EXPECT_EQ(back->toolTip(), "Exit files");
    EXPECT_EQ(back->accessibleName(), "Exit files");
    EXPECT_EQ(named(noExit.get(), "file-browser.path")->accessibleName(), "~");

    auto home =
        make({"Studio", View::ConnectionState::ready, {}, {}, false, [&] { ++exits; }, false}, listed({}));
    named<QAbstractButton>(home.get(), "file-browser.back")->click();
    EXPECT_EQ(exits, 1);

    auto below = make({"Studio", View::ConnectionState::ready, {}, {}, false, [&] { ++exits; }, false},
                      listed({}, {"", "/Users/me/Projects"}));
    back = named<QAbstractButton>(below.get(), "file-browser.back");
    EXPECT_EQ(back->toolTip(), "Up a folder");
    EXPECT_EQ(back->accessibleName(), "Back");
    EXPECT_EQ(named(below.get(), "file-browser.path")->accessibleName(), "/Users/me/Projects");
    back->click();
    EXPECT_EQ(exits, 1);
    EXPECT_EQ(pops_, 1);
}

TEST_F(FileBrowserViewTest, RowsShowSizeStateAndTheirDownloadControl) {
    auto state = listed({kFolder,
                         kFile,
                         kNoSize,
                         {"c.pdf", "/Users/me/c.pdf", false, 0, {}},
                         {"d.zip", "/Users/me/d.zip", false, 5, {}}});
    state.rowStates[kNoSize.path] = View::DownloadRowState::failed("Checksum mismatch");
    state.rowStates["/Users/me/c.pdf"] = View::DownloadRowState::downloading();
    state.rowStates["/Users/me/d.zip"] = View::DownloadRowState::waitingForRoom();
    auto v = make({"Studio", View::ConnectionState::ready, {}, {}, false, {}, false}, state);

    auto* folder = named<QAbstractButton>(v.get(), "file-browser.entry.Projects");
    ASSERT_NE(folder, nullptr);
    EXPECT_EQ(folder->findChild<QLabel*>("file-browser.entry.size"), nullptr);  // folders show no size
    folder->click();
    EXPECT_EQ(pushed_, std::vector<std::string>{"/Users/me/Projects"});

    auto* file = named(v.get(), "file-browser.entry.a.txt");
    EXPECT_EQ(file->findChild<QLabel*>("file-browser.entry.size")->text(), "16 KB");
    EXPECT_EQ(file->findChild<QLabel*>("file-browser.entry.state"), nullptr);
    auto* download = named<QAbstractButton>(v.get(), "file-browser.download.a.txt");
    EXPECT_EQ(download->toolTip(), "Download a.txt from host");
    download->click();
    EXPECT_EQ(downloads_, std::vector<std::string>{kFile.path});

    auto* failed = named(v.get(), "file-browser.entry.b.bin");
    EXPECT_EQ(failed->findChild<QLabel*>("file-browser.entry.size"), nullptr);
    EXPECT_EQ(failed->findChild<QLabel*>("file-browser.entry.state")->text(), "Checksum mismatch");
    EXPECT_EQ(named(v.get(), "file-browser.download.b.bin")->toolTip(), "Retry download b.bin from host");

    // A name that looks like markup is shown as typed.
    auto markup =
        make({"<b>Studio</b>", View::ConnectionState::ready, {}, [](const std::string&) {}, false, {}, false},
             listed({{"<i>x</i>", "/Users/me/<i>x</i>", false, 1, {}}}));
    EXPECT_EQ(named(markup.get(), "file-browser.download.<i>x</i>")->toolTip(),
              "<span>Download &lt;i&gt;x&lt;/i&gt; from host</span>");
    EXPECT_EQ(named<QLabel>(markup.get(), "file-mode.subtitle")->textFormat(), Qt::PlainText);

    auto* running = named(v.get(), "file-browser.entry.c.pdf");
    EXPECT_EQ(running->findChild<QLabel*>("file-browser.entry.size")->text(), "Zero KB");
    EXPECT_EQ(running->findChild<QLabel*>("file-browser.entry.state")->text(), "Downloading...");
    EXPECT_NE(named(v.get(), "file-browser.download.c.pdf.active"), nullptr);
    EXPECT_EQ(named(v.get(), "file-browser.download.c.pdf"), nullptr);  // cannot start twice

    // A download held back for want of room runs too: it says so and cannot be started twice.
    auto* waiting = named(v.get(), "file-browser.entry.d.zip");
    EXPECT_EQ(waiting->findChild<QLabel*>("file-browser.entry.state")->text(), "Waiting for room...");
    EXPECT_NE(named(v.get(), "file-browser.download.d.zip.active"), nullptr);
    EXPECT_EQ(named(v.get(), "file-browser.download.d.zip"), nullptr);
}

// A listing cut to one message lists what came and closes with the count of the rest.
TEST_F(FileBrowserViewTest, ACutListingShowsItsEntriesAndHowManyWereLeftOut) {
    auto state = listed({kFolder, kFile});
    state.leftOut = View::Model::LeftOut{998, 1000, std::nullopt};
    auto v = make({"Studio", View::ConnectionState::ready, {}, {}, false, {}, false}, state);
    EXPECT_NE(named(v.get(), "file-browser.entry.a.txt"), nullptr);
    EXPECT_EQ(named(v.get(), "file-browser.error"), nullptr);
    EXPECT_EQ(labelText(v.get(), "file-browser.left-out"),
              "998 more entries not listed (2 of 1000 shown): too many for one listing.");
    auto whole = make({"Studio", View::ConnectionState::ready, {}, {}, false, {}, false}, listed({kFile}));
    EXPECT_EQ(named(whole.get(), "file-browser.left-out"), nullptr);
}

TEST_F(FileBrowserViewTest, TransfersRailBadgeCardsAndPulse) {
    FileTransferRail rail;
    rail.setTransfers({}, false);
    EXPECT_NE(named(&rail, "file-mode.transfers.empty"), nullptr);
    EXPECT_EQ(named(&rail, "file-mode.transfers.active"), nullptr);

    const std::vector<Activity> transfers = {
        {"up-1",
         "report.pdf",
         Activity::Direction::upload,
         Activity::State::preparing,
         1'200'000,
         5'000'000,
         "Sending",
         {}},
        {"dl",
         "notes.txt",
         Activity::Direction::download,
         Activity::State::active,
         {},
         {},
         "Downloading from host",
         {}},
        {"bad",
         "x.bin",
         Activity::Direction::download,
         Activity::State::failure,
         -5,
         10,
         "Checksum mismatch",
         {}},
    };
    for (bool reduceMotion : {false, true}) {
        rail.setTransfers(transfers, reduceMotion);
        QApplication::processEvents();
        EXPECT_EQ(labelText(&rail, "file-mode.transfers.active"), "2 active");
        auto* up = named(&rail, "file-mode.transfer.up-1.status");
        ASSERT_NE(up, nullptr);
        EXPECT_EQ(up->accessibleDescription(), "Sending");
        EXPECT_EQ(up->findChild<QProgressBar*>("file-mode.transfer.progress")->value(), 240);
        EXPECT_EQ(up->findChild<QLabel*>("file-mode.transfer.bytes")->text(), "1.2 MB of 5 MB");
        EXPECT_EQ(up->findChild<QWidget*>("file-mode.transfer.icon")->property("pulsing").toBool(),
                  !reduceMotion);
        auto* dl = named(&rail, "file-mode.transfer.dl.status");
        EXPECT_NE(dl->findChild<QProgressBar*>("file-mode.transfer.spinner"), nullptr);
        EXPECT_EQ(dl->findChild<QLabel*>("file-mode.transfer.bytes"), nullptr);
        auto* bad = named(&rail, "file-mode.transfer.bad.status");
        EXPECT_EQ(bad->findChildren<QProgressBar*>().size(), 0);  // finished: no indicator
        EXPECT_EQ(bad->findChild<QLabel*>("file-mode.transfer.bytes")->text(), "-5 bytes of 10 bytes");
        EXPECT_FALSE(bad->findChild<QWidget*>("file-mode.transfer.icon")->property("pulsing").toBool());
    }
    Activity over = transfers[0];
    over.sentBytes = 9'000'000;
    EXPECT_EQ(FileTransferRail::progress(over), 1.0);
    over.sentBytes = -1;
    EXPECT_EQ(FileTransferRail::progress(over), 0.0);
    over.totalBytes = 0;
    EXPECT_EQ(FileTransferRail::progress(over), std::nullopt);
    EXPECT_EQ(FileTransferRail::byteText(over), std::nullopt);
}

TEST_F(FileBrowserViewTest, BoundModelListsOnAppearanceAndFollowsItsChanges) {
    boost::asio::io_context io;
    std::vector<std::string> listed;
    auto deps = View::Deps::fromListing(
        [&](std::string path) -> Task<std::vector<View::Entry>> {
            listed.push_back(path);
            co_return path.empty() ? std::vector<View::Entry>{kFolder, kFile} : std::vector<View::Entry>{};
        },
        [](View::Entry) -> Task<std::optional<std::filesystem::path>> { co_return std::nullopt; });
    auto model = FileBrowserModel::create(deps, io.get_executor());
    View view({"Studio", View::ConnectionState::ready, {}, {}, false, {}, false});
    view.bindModel(model, io.get_executor());
    auto pump = [&] {
        for (int i = 0; i < 3; ++i) {
            io.restart();
            io.poll();
            QApplication::processEvents();
        }
    };
    pump();
    EXPECT_EQ(listed, std::vector<std::string>{""});
    ASSERT_NE(named(&view, "file-browser.entry.Projects"), nullptr);
    named<QAbstractButton>(&view, "file-browser.download.a.txt")->click();
    named<QAbstractButton>(&view, "file-browser.entry.Projects")->click();
    pump();
    EXPECT_EQ(listed, (std::vector<std::string>{"", "/Users/me/Projects"}));
    EXPECT_NE(named(&view, "file-browser.empty"), nullptr);
    EXPECT_EQ(view.state().rowStates.at(kFile.path),
              View::DownloadRowState::failed("Download failed or timed out."));
    EXPECT_NE(named(&view, "file-mode.transfer.download-/Users/me/a.txt.status"), nullptr);
}

}  // namespace
}  // namespace zorv
