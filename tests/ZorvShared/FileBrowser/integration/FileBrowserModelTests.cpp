#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <boost/asio/io_context.hpp>

#include "Platform/AsyncLatch.hpp"
#include "ZorvShared/FileBrowser/FileBrowserModel.hpp"
#include "ZorvShared/FileBrowser/FileTransferFormat.hpp"
#include "ZorvShared/Wire/ControlWireCodec.hpp"
#include "Zorv_Host/Services/FSService.hpp"
#include "Zorv_Host/unit/TempFolder.hpp"

namespace zorv {
namespace {

using namespace std::chrono_literals;
using Model = FileBrowserModel;
using Entry = Model::Entry;
using Activity = Model::TransferActivity;
using Connection = Model::ConnectionState;
using ListResponse = ControlMessage::FsListResponse;

// Dependencies whose calls wait until the test answers them, in any order.
struct FakeDeps {
    template <class T>
    struct Call {
        explicit Call(const boost::asio::any_io_executor& ex) : latch(ex) {}
        std::string key;
        AsyncLatch latch;
        T answer{};
    };
    boost::asio::io_context& io;
    std::vector<std::shared_ptr<Call<ListResponse>>> listings;
    std::vector<std::shared_ptr<Call<FSClient::DownloadResult>>> downloads;

    Model::Deps deps() {
        Model::Deps d;
        d.listingResponse = [this](std::string path) -> Task<ListResponse> {
            auto call = std::make_shared<Call<ListResponse>>(io.get_executor());
            call->key = path;
            listings.push_back(call);
            co_await call->latch.wait();
            co_return call->answer;
        };
        d.downloadResult = [this](Entry entry,
                                  Model::Deps::DownloadPhaseFn) -> Task<FSClient::DownloadResult> {
            auto call = std::make_shared<Call<FSClient::DownloadResult>>(io.get_executor());
            call->key = entry.path;
            downloads.push_back(call);
            co_await call->latch.wait();
            co_return call->answer;
        };
        return d;
    }
};

class FileBrowserModelTest : public ::testing::Test {
protected:
    FileBrowserModelTest() {
        model_ = Model::create(fake_.deps(), io_.get_executor());
        model_->onChange = [this] { ++changes_; };
    }
    void run() {
        io_.restart();
        io_.poll();
    }
    void answerListing(std::size_t index, ListResponse response) {
        fake_.listings.at(index)->answer = std::move(response);
        fake_.listings.at(index)->latch.open();
        run();
    }
    void answerDownload(std::size_t index, FSClient::DownloadResult result) {
        fake_.downloads.at(index)->answer = std::move(result);
        fake_.downloads.at(index)->latch.open();
        run();
    }

    boost::asio::io_context io_;
    FakeDeps fake_{io_, {}, {}};
    std::shared_ptr<Model> model_;
    int changes_ = 0;
};

const Entry kFolder{"Projects", "/Users/me/Projects", true, 4096, 1.0};
const Entry kFile{"a.txt", "/Users/me/a.txt", false, 5, 2.0};

TEST_F(FileBrowserModelTest, FreshScreenListsHomeOnceAndShowsLoadingOrWaiting) {
    EXPECT_EQ(Model::content(Connection::ready, model_->state()), Model::Content::loading);
    EXPECT_EQ(Model::content(Connection::waiting, model_->state()), Model::Content::waiting);
    EXPECT_EQ(Model::displayPath(model_->state().stack), "~");
    model_->refresh();
    run();
    ASSERT_EQ(fake_.listings.size(), 1u);
    EXPECT_EQ(fake_.listings[0]->key, "");
    answerListing(0, ListResponse{"r", "/Users/me", {kFolder, kFile}, std::nullopt});
    EXPECT_FALSE(model_->state().loading);
    EXPECT_EQ(model_->state().entries, (std::vector<Entry>{kFolder, kFile}));  // kept in the host's order
    EXPECT_EQ(Model::content(Connection::ready, model_->state()), Model::Content::fileList);
    EXPECT_EQ(Model::content(Connection::offline, model_->state()), Model::Content::fileList);
    EXPECT_GT(changes_, 0);
}

TEST_F(FileBrowserModelTest, PushPopAndBackFollowTheStack) {
    EXPECT_EQ(Model::backAction(1, false), Model::BackAction::nothing);
    EXPECT_EQ(Model::backAction(1, true), Model::BackAction::exit);
    EXPECT_FALSE(Model::backEnabled(1, false));
    EXPECT_TRUE(Model::backEnabled(1, true));
    model_->pop();  // at home: nothing
    run();
    EXPECT_TRUE(fake_.listings.empty());

    model_->push(kFolder.path);
    run();
    EXPECT_EQ(Model::displayPath(model_->state().stack), "/Users/me/Projects");  // the entry's path unchanged
    EXPECT_EQ(Model::backAction(model_->state().stack.size(), false), Model::BackAction::pop);
    ASSERT_EQ(fake_.listings.size(), 1u);
    EXPECT_EQ(fake_.listings[0]->key, "/Users/me/Projects");
    model_->pop();
    run();
    EXPECT_EQ(model_->state().stack, std::vector<std::string>{""});
    ASSERT_EQ(fake_.listings.size(), 2u);
    EXPECT_EQ(fake_.listings[1]->key, "");
}

TEST_F(FileBrowserModelTest, ContentChoiceTable) {
    struct Row {
        Connection connection;
        bool loading;
        std::optional<std::string> error;
        bool entries;
        Model::Content expect;
    };
    const Row rows[] = {
        {Connection::waiting, false, "outside_home", true, Model::Content::waiting},
        {Connection::reconnecting, true, "timeout", true, Model::Content::loading},
        {Connection::ready, false, "outside_home", true,
         Model::Content::folderError},  // error wins over entries
        {Connection::offline, false, std::nullopt, true, Model::Content::fileList},
        {Connection::ready, false, std::nullopt, false, Model::Content::empty},
    };
    for (const auto& row : rows) {
        Model::State s;
        s.loading = row.loading;
        s.error = row.error;
        if (row.entries) s.entries = {kFile};
        EXPECT_EQ(Model::content(row.connection, s), row.expect);
    }
}

TEST_F(FileBrowserModelTest, ListingsRunSideBySideAndTheLastToCompleteWins) {
    model_->refresh();
    model_->refresh();
    run();
    ASSERT_EQ(fake_.listings.size(), 2u);
    answerListing(1, ListResponse{"", "", {kFile}, std::nullopt});
    EXPECT_FALSE(model_->state().loading);
    answerListing(0, ListResponse{"", "", {}, std::string("timeout")});
    EXPECT_EQ(model_->state().error, "timeout");
    EXPECT_TRUE(model_->state().entries.empty());

    // Retry clears the error first, so the loading state shows.
    model_->refresh();
    run();
    EXPECT_TRUE(model_->state().loading);
    EXPECT_FALSE(model_->state().error);
}

// A folder cut to one message: the host's own file service, on real folders, answers with the
// entries it lists and says how many it left out and why. The browser shows those entries and counts
// the rest with the host's reason (too many for one message, or names that are not UTF-8); it is not
// the folder's error state. A real failure still is.
TEST_F(FileBrowserModelTest, AFolderCutToOneMessageShowsWhatCameAndCountsTheRestWithTheHostsReason) {
    constexpr std::size_t kEntries = 1000;
    test::TempFolder tmp;
    for (std::size_t i = 0; i < kEntries; ++i)
        tmp.write("home/crowded/file-" + std::to_string(i) + ".txt", "x");
    tmp.write("home/mixed/caf\xE9.txt", "latin-1 name");
    tmp.folder("home/mixed/d\xFF\xFE");
    for (int i = 0; i < 38; ++i) tmp.write("home/mixed/entry-" + std::to_string(i), "x");
    FSService service(FSService::Options{tmp.path() / "home", {}}, std::make_shared<VirtualClock>(),
                      io_.get_executor());
    std::optional<ListResponse> hostAnswer;
    service.attachSession(1, FSService::Replies{[&](const ControlMessage& m) {
                                                    // As the client receives it: through the codec.
                                                    auto wire = ControlWireCodec::encodeControl(m);
                                                    auto event = ControlWireCodec::decode(*wire);
                                                    const auto* reply = event->as<ControlMessage>();
                                                    if (const auto* list = reply->as<ListResponse>())
                                                        hostAnswer = *list;
                                                    return true;
                                                },
                                                {},
                                                {},
                                                {}});
    auto hostListing = [&](const std::string& folder) {
        hostAnswer.reset();
        service.handle(1, ControlMessage::FsList{"L-" + folder, folder});
        for (int i = 0; i < 1000 && !hostAnswer; ++i) {
            io_.restart();
            io_.run_for(5ms);
        }
        EXPECT_TRUE(hostAnswer);
        return hostAnswer.value_or(ListResponse{});
    };

    const ListResponse crowded = hostListing("crowded");
    const std::size_t shown = crowded.entries.size();
    ASSERT_GT(shown, 0u);
    ASSERT_LT(shown, kEntries);
    model_->refresh();
    run();
    answerListing(0, crowded);
    EXPECT_EQ(Model::content(Connection::ready, model_->state()), Model::Content::fileList);
    EXPECT_FALSE(model_->state().error);
    EXPECT_EQ(model_->state().entries, crowded.entries);
    EXPECT_EQ(model_->state().leftOut,
              (Model::LeftOut{kEntries - shown, kEntries, "too many for one message"}));
    EXPECT_EQ(Model::leftOutText(*model_->state().leftOut, shown),
              std::to_string(kEntries - shown) + " more entries not listed (" + std::to_string(shown) +
                  " of 1000 shown): too many for one message.");

    const ListResponse mixed = hostListing("mixed");
    ASSERT_EQ(mixed.entries.size(), 38u);
    model_->refresh();
    run();
    answerListing(1, mixed);
    EXPECT_EQ(Model::content(Connection::ready, model_->state()), Model::Content::fileList);
    ASSERT_TRUE(model_->state().leftOut);
    EXPECT_EQ(Model::leftOutText(*model_->state().leftOut, model_->state().entries.size()),
              "2 more entries not listed (38 of 40 shown): names that are not UTF-8.");

    // The next listing starts afresh; a failure is the folder's error state, and its entries none.
    model_->refresh();
    run();
    EXPECT_FALSE(model_->state().leftOut);
    answerListing(2, ListResponse{"", "", {}, std::string("outside_home")});
    EXPECT_EQ(Model::content(Connection::ready, model_->state()), Model::Content::folderError);
    EXPECT_FALSE(model_->state().leftOut);

    // What the host's text may say of a cut listing, and codes that only look alike.
    struct Row {
        const char* error;
        std::optional<Model::LeftOut> leftOut;
    };
    const Row rows[] = {
        {"listing_truncated: 3 of 10 entries not listed (too many for one message)",
         Model::LeftOut{3, 10, "too many for one message"}},
        {"listing_truncated: 3 of 10 entries not listed (1 with names that are not UTF-8, 2 too many for one "
         "message)",
         Model::LeftOut{3, 10, "1 with names that are not UTF-8, 2 too many for one message"}},
        {"listing_truncated: 3 of 10 entries not listed ()", Model::LeftOut{3, 10, std::nullopt}},
        {"listing_truncated: 1 of 2", Model::LeftOut{1, 2, std::nullopt}},
        {"listing_truncated", Model::LeftOut{}},
        {"listing_truncated: many", Model::LeftOut{}},
        {"listing_truncated: 9 of 4", Model::LeftOut{9, std::nullopt, std::nullopt}},
        {"listing_truncated_elsewhere", std::nullopt},
        {"timeout", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.error);
        EXPECT_EQ(Model::leftOutOf(row.error), row.leftOut);
    }
    EXPECT_EQ(Model::leftOutText(Model::LeftOut{}, 5),
              "Some entries of this folder are not listed: too many for one listing.");
    EXPECT_EQ(Model::leftOutText(Model::LeftOut{1, std::nullopt, std::nullopt}, 5),
              "1 more entry not listed: too many for one listing.");
    EXPECT_EQ(Model::leftOutText(Model::LeftOut{std::nullopt, std::nullopt, "names that are not UTF-8"}, 5),
              "Some entries of this folder are not listed: names that are not UTF-8.");
}

TEST_F(FileBrowserModelTest, DownloadsRecordRowStatesAndTransfers) {
    model_->startDownload(kFile);
    run();
    const std::string id = "download-/Users/me/a.txt";
    EXPECT_EQ(model_->state().rowStates.at(kFile.path), Model::DownloadRowState::downloading());
    EXPECT_EQ(model_->state().downloadTransfers.at(id), (Activity{id,
                                                                  "a.txt",
                                                                  Activity::Direction::download,
                                                                  Activity::State::active,
                                                                  {},
                                                                  {},
                                                                  "Downloading from host",
                                                                  {}}));
    answerDownload(0, {std::nullopt, std::string("checksum_mismatch")});
    EXPECT_EQ(model_->state().rowStates.at(kFile.path), Model::DownloadRowState::failed("Checksum mismatch"));
    EXPECT_EQ(model_->state().downloadTransfers.at(id).state, Activity::State::failure);
    EXPECT_EQ(model_->state().downloadTransfers.at(id).detail, "Checksum mismatch");

    // Retry overwrites the same record; a URL with an error still counts as saved.
    model_->startDownload(kFile);
    run();
    EXPECT_EQ(model_->state().downloadTransfers.size(), 1u);
    EXPECT_EQ(model_->state().downloadTransfers.at(id).state, Activity::State::active);
    answerDownload(1, {std::filesystem::path("/tmp/x"), std::string("odd")});
    EXPECT_EQ(model_->state().rowStates.at(kFile.path), Model::DownloadRowState::saved());
    EXPECT_EQ(model_->state().downloadTransfers.at(id), (Activity{id,
                                                                  "a.txt",
                                                                  Activity::Direction::download,
                                                                  Activity::State::success,
                                                                  {},
                                                                  {},
                                                                  "Saved to Downloads",
                                                                  std::filesystem::path("/tmp/x")}));
}

TEST_F(FileBrowserModelTest, WorkFinishingAfterTheScreenIsGoneIsDropped) {
    model_->refresh();
    model_->startDownload(kFile);
    run();
    model_.reset();
    answerListing(0, ListResponse{"", "", {kFile}, std::nullopt});
    answerDownload(0, {std::filesystem::path("/tmp/x"), std::nullopt});
}

TEST_F(FileBrowserModelTest, SimpleDepsCannotFailAListingAndWordAFailedDownload) {
    auto deps = Model::Deps::fromListing(
        [](std::string) -> Task<std::vector<Entry>> { co_return std::vector<Entry>{kFile}; },
        [](Entry e) -> Task<std::optional<std::filesystem::path>> {
            if (e.name == "a.txt") co_return std::nullopt;
            co_return std::filesystem::path("/tmp/ok");
        });
    auto model = Model::create(deps, io_.get_executor());
    model->push("/x");
    model->startDownload(kFile);
    model->startDownload(kFolder);
    run();
    EXPECT_EQ(model->state().entries, std::vector<Entry>{kFile});
    EXPECT_FALSE(model->state().error);
    EXPECT_EQ(model->state().rowStates.at(kFile.path),
              Model::DownloadRowState::failed("Download failed or timed out."));
    EXPECT_EQ(model->state().rowStates.at(kFolder.path), Model::DownloadRowState::saved());
}

TEST(FileTransferListTest, RunningFirstThenNamesInFileOrder) {
    auto rec = [](std::string name, Activity::State state) {
        return Activity{"x-" + name, name, Activity::Direction::upload, state, {}, {}, "", {}};
    };
    const std::vector<Activity> external = {
        rec("alpha", Activity::State::success), rec("file10", Activity::State::failure),
        rec("zeta", Activity::State::preparing), rec("File9", Activity::State::success)};
    std::map<std::string, Activity> downloads = {{"d1", rec("beta", Activity::State::waitingForConfirmation)},
                                                 {"d2", rec("Alpha", Activity::State::success)}};
    std::vector<std::string> names;
    for (const auto& t : Model::allTransfers(external, downloads)) names.push_back(t.name);
    // Equal names ("alpha", "Alpha") keep their order: the owner's before the screen's.
    EXPECT_EQ(names, (std::vector<std::string>{"beta", "zeta", "alpha", "Alpha", "File9", "file10"}));
    EXPECT_EQ(Model::activeTransferCount(Model::allTransfers(external, downloads)), 2u);
    EXPECT_EQ(Model::activeTransferCount({}), 0u);
}

TEST(FileTransferFormatTest, ReadableErrors) {
    const std::pair<std::optional<std::string>, std::string> rows[] = {
        {std::nullopt, "Download failed or timed out."},
        {"", "Download failed or timed out."},
        {"timeout", "Timed out"},
        {"Timeout", "Timeout"},
        {"outside_home", "Host denied access"},
        {"checksum_mismatch", "Checksum mismatch"},
        {"size_mismatch", "Incomplete download"},
        {"missing_chunk", "Incomplete download"},
        {"write_failed", "Could not save file"},
        {"unreadable_answer", "The host's answer could not be read"},
        {"seek_failed", "seek failed"},
    };
    for (const auto& [code, text] : rows)
        EXPECT_EQ(readableTransferError(code), text) << code.value_or("none");
}

TEST(FileTransferFormatTest, IconNames) {
    const std::pair<const char*, const char*> rows[] = {
        {"Holiday.JPG", "photo"},
        {"backup.tar.gz", "archivebox"},
        {"README", "doc"},
        {"notes.txt", "doc"},
        {"clip.MOV", "film"},
        {"song.m4a", "waveform"},
        {"paper.pdf", "doc.richtext"},
        {"main.go", "chevron.left.forwardslash.chevron.right"},
        {"archive.", "doc"},
    };
    for (const auto& [name, symbol] : rows) EXPECT_EQ(iconName(name).str(), symbol) << name;
}

TEST(FileTransferFormatTest, FileStyleByteCounts) {
    const std::pair<std::int64_t, const char*> rows[] = {
        {0, "Zero KB"},        {1, "1 byte"},       {532, "532 bytes"},         {999, "999 bytes"},
        {1000, "1 KB"},        {16000, "16 KB"},    {16499, "16 KB"},           {999'600, "1 MB"},
        {1'234'567, "1.2 MB"}, {5'000'000, "5 MB"}, {1'234'567'890, "1.23 GB"}, {3'000'000'000'000, "3 TB"},
    };
    for (const auto& [bytes, text] : rows) EXPECT_EQ(formatByteCount(bytes), text) << bytes;
}

TEST(FileTransferFormatTest, SizingUsesTheOpenDescriptorAndKeepsItsPosition) {
    test::TempFolder tmp;
    const auto path = tmp.write("f.bin", std::string(1000, 'x'));
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::lseek(fd, 100, SEEK_SET), 100);
    EXPECT_EQ(FileTransferSizing::byteCount(tmp.path() / "other", fd), 1000);
    EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 100);
    ::close(fd);
    EXPECT_EQ(FileTransferSizing::byteCount(path, std::nullopt), 1000);
    EXPECT_EQ(FileTransferSizing::byteCount(tmp.path() / "missing", std::nullopt), 0);
    EXPECT_EQ(FileTransferSizing::byteCount(path, -1), 1000);  // a bad descriptor falls back to the file
}

}  // namespace
}  // namespace zorv
