// The file browser's client against the host's real file service, in one process: FSClient's
// requests and FSService's replies each pass through ControlWireCodec (JSON control messages, and
// read chunks as ZMF1 binary frames or as their JSON twins), delivered by posting to the one
// io_context, on a virtual clock.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "HostFrames.hpp"
#include "Platform/Crypto.hpp"
#include "ZorvShared/FileBrowser/FSClient.hpp"
#include "ZorvShared/FileBrowser/FileBrowserModel.hpp"
#include "ZorvShared/Wire/ControlWireCodec.hpp"
#include "Zorv_Host/Services/FSService.hpp"
#include "Zorv_Host/unit/TempFolder.hpp"

namespace zorv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::uint64_t kSession = 7;
constexpr std::size_t kFiveMB = 5 * 1000 * 1000;

class FSClientEndToEndTest : public ::testing::TestWithParam<bool> {
protected:
    FSClientEndToEndTest() {
        big_ = randomBytes(kFiveMB);
        tmp_.write("home/Documents/a.txt", "alpha");
        tmp_.write("home/big.bin", big_);
        tmp_.write("outside/secret.txt", "secret");
        tmp_.link("home/link-out", tmp_.path() / "outside");
        service_ = std::make_unique<FSService>(FSService::Options{tmp_.path() / "home", {}}, clock_,
                                               io_.get_executor());
        client_ = FSClient::create(io_.get_executor(), clock_, FSClient::Options{privateFolder(), {}});

        client_->send = [this](const ControlMessage& m) {
            auto wire = ControlWireCodec::encodeControl(m);
            ASSERT_TRUE(wire.ok());
            boost::asio::post(io_, [this, text = *wire] {
                auto event = ControlWireCodec::decode(text);
                ASSERT_TRUE(event.ok());
                const ControlMessage* message = event->as<ControlMessage>();
                ASSERT_NE(message, nullptr);
                if (auto* read = message->as<ControlMessage::FsRead>()) reads_.push_back(*read);
                service_->handle(kSession, *message);
            });
        };
        const bool binary = GetParam();
        service_->attachSession(
            kSession,
            FSService::Replies{
                [this](const ControlMessage& m) {
                    toClient(*ControlWireCodec::encodeControl(m));
                    return true;
                },
                FSService::framedChunkSender([this, binary](const FSService::BuildFrame& frame,
                                                            const FSService::BuildFallback& fallback) {
                    if (refuseFrom_ >= 0 && chunksSent_ >= refuseFrom_ && refusals_ > 0) {
                        --refusals_;  // the data channel is full: the host retries, then reports a stall
                        return false;
                    }
                    ++chunksSent_;
                    auto built = binary ? frame() : std::nullopt;
                    toClient(built ? *built : *ControlWireCodec::encodeControl(fallback()));
                    return true;
                }),
                {},
                {}});
    }

    fs::path privateFolder() const { return tmp_.path() / "cache" / "Downloads"; }

    void toClient(std::string wire) {
        boost::asio::post(io_, [this, wire = std::move(wire)] {
            if (test::deliverHostFrame(*client_, wire)) ++binaryChunks_;
        });
    }

    // Runs the task to its end, moving virtual time on in seconds while it waits.
    template <class T>
    T run(Task<T> task) {
        auto out = std::make_shared<std::optional<T>>();
        boost::asio::co_spawn(io_, std::move(task), [out](std::exception_ptr, T v) { *out = std::move(v); });
        for (int i = 0; i < 600 && !out->has_value(); ++i) {
            io_.restart();
            io_.poll();
            if (!out->has_value()) clock_->advance(1s, io_);
        }
        EXPECT_TRUE(out->has_value());
        return out->has_value() ? std::move(**out) : T{};
    }

    void run(Task<void> task) {
        auto done = std::make_shared<bool>(false);
        boost::asio::co_spawn(io_, std::move(task), [done](std::exception_ptr) { *done = true; });
        for (int i = 0; i < 600 && !*done; ++i) {
            io_.restart();
            io_.poll();
            if (!*done) clock_->advance(1s, io_);
        }
        EXPECT_TRUE(*done);
    }

    test::TempFolder tmp_;
    std::string big_;
    boost::asio::io_context io_;
    std::shared_ptr<VirtualClock> clock_ = std::make_shared<VirtualClock>();
    std::unique_ptr<FSService> service_;
    std::shared_ptr<FSClient> client_;
    std::vector<ControlMessage::FsRead> reads_;
    int chunksSent_ = 0;
    int refuseFrom_ = -1;
    int refusals_ = 0;
    int binaryChunks_ = 0;
};

TEST_P(FSClientEndToEndTest, HomeListsAndAFolderOpens) {
    const auto home = run(client_->listResponse(""));
    EXPECT_FALSE(home.error);
    std::vector<std::string> names;
    for (const auto& e : home.entries) names.push_back(e.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Documents", "big.bin", "link-out"}));
    ASSERT_TRUE(home.entries[0].isDirectory);

    const auto documents = run(client_->list(home.entries[0].path));
    ASSERT_EQ(documents.size(), 1u);
    EXPECT_EQ(documents[0].name, "a.txt");
    EXPECT_EQ(documents[0].sizeBytes, 5);
}

TEST_P(FSClientEndToEndTest, FiveMegabytesDownloadCheckedIntoThePrivateFolder) {
    const auto result = run(client_->downloadResult("big.bin", ""));
    ASSERT_TRUE(result.url) << result.error.value_or("");
    EXPECT_EQ(result.url->parent_path(), privateFolder());
    EXPECT_EQ(test::TempFolder::read(*result.url), big_);
    EXPECT_EQ(binaryChunks_ > 0, GetParam());
    EXPECT_EQ(reads_.size(), 1u);
    struct stat st {};
    ASSERT_EQ(::stat(privateFolder().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(result.url->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(test::TempFolder::names(privateFolder()).size(), 1u);  // no temporary file left
}

TEST_P(FSClientEndToEndTest, StalledSendResumesFromTheRightOffsetAndCompletes) {
    refuseFrom_ = 100;
    refusals_ = FSService::stallRetries + 1;  // one chunk refused long enough for the host to give up
    const auto result = run(client_->downloadResult("big.bin", "copy.bin"));
    ASSERT_TRUE(result.url) << result.error.value_or("");
    EXPECT_EQ(test::TempFolder::read(*result.url), big_);
    ASSERT_EQ(reads_.size(), 2u);
    EXPECT_FALSE(reads_[0].offset);
    EXPECT_EQ(reads_[1].requestId, reads_[0].requestId);
    EXPECT_EQ(reads_[1].offset, 100 * FSService::chunkBytes);
    EXPECT_EQ(result.url->filename().string().substr(41), "-copy.bin");
}

TEST_P(FSClientEndToEndTest, LinkOutOfHomeShowsFolderUnavailable) {
    auto model = FileBrowserModel::create(FileBrowserModel::Deps::forClient(client_, io_.get_executor()),
                                          io_.get_executor());
    run(model->reload());
    std::string link;
    for (const auto& e : model->state().entries)
        if (e.name == "link-out") link = e.path;
    ASSERT_FALSE(link.empty());
    model->push(link);
    for (int i = 0; i < 5; ++i) {
        io_.restart();
        io_.poll();
    }
    EXPECT_EQ(model->state().error, "outside_home");
    EXPECT_EQ(FileBrowserModel::content(FileBrowserModel::ConnectionState::ready, model->state()),
              FileBrowserModel::Content::folderError);
    EXPECT_EQ(FileBrowserModel::folderErrorWording(*model->state().error).title, "Folder unavailable");

    // A download through the link is refused the same way and leaves nothing.
    const auto refused = run(client_->downloadResult(link + "/secret.txt", ""));
    EXPECT_EQ(refused.error, "outside_home");
    EXPECT_TRUE(test::TempFolder::names(privateFolder()).empty());
}

// The screen downloads with the size the host listed: a file that grew since (here a host that
// streams more than it listed) is stopped at that size, and nothing is kept.
TEST_P(FSClientEndToEndTest, ADownloadFromTheScreenStopsAtTheListedSize) {
    auto deps = FileBrowserModel::Deps::forClient(client_, io_.get_executor());
    auto listing = run(deps.listingResponse(""));
    std::optional<ControlMessage::FsListResponse::Entry> entry;
    for (const auto& e : listing.entries)
        if (e.name == "big.bin") entry = e;
    ASSERT_TRUE(entry && entry->sizeBytes);
    EXPECT_EQ(*entry->sizeBytes, static_cast<std::int64_t>(kFiveMB));
    tmp_.write("home/big.bin", big_ + big_);
    const auto result = run(deps.downloadResult(*entry, nullptr));
    EXPECT_EQ(result.error, "size_mismatch");
    EXPECT_FALSE(result.url);
    EXPECT_TRUE(test::TempFolder::names(privateFolder()).empty());
}

INSTANTIATE_TEST_SUITE_P(Chunks, FSClientEndToEndTest, ::testing::Values(true, false),
                         [](const auto& p) { return p.param ? "BinaryFrames" : "JsonChunks"; });

}  // namespace
}  // namespace zorv
