// The Files screen against a host that lies about a file it streams: it lists the file without a
// size, then sends more than the client takes for an unlisted size, or ends with a total that is not
// what it sent. Everything passes through ControlWireCodec (ZMF1 read-chunk frames, JSON control
// messages) on one io_context and a virtual clock.

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "HostFrames.hpp"
#include "ZorvShared/FileBrowser/FSClient.hpp"
#include "ZorvShared/FileBrowser/FileBrowserModel.hpp"
#include "ZorvShared/Wire/ControlWireCodec.hpp"
#include "Zorv_Host/unit/TempFolder.hpp"

namespace zorv {
namespace {

namespace fs = std::filesystem;
using Model = FileBrowserModel;

constexpr std::size_t kChunk = 16000;
constexpr std::int64_t kCap = 1 << 20;  // the client's cap for an unlisted size in this test

// Lists one file, "notes.txt", without its size; streams `sends` bytes for every read of it, one
// chunk per turn of the io_context (as a data channel delivers), then ends with `claims` as the total.
class LyingFileHost {
public:
    LyingFileHost(boost::asio::io_context& io, std::function<void(std::string)> toClient)
        : io_(io), toClient_(std::move(toClient)) {}

    std::int64_t sends = 0;
    std::int64_t claims = 0;
    std::int64_t chunksSent = 0;

    void receive(std::string_view wire) {
        auto event = ControlWireCodec::decode(wire);
        ASSERT_TRUE(event.ok());
        const ControlMessage* message = event->as<ControlMessage>();
        ASSERT_NE(message, nullptr);
        if (auto* list = message->as<ControlMessage::FsList>()) {
            ControlMessage::FsListResponse::Entry entry{"notes.txt", "/home/me/notes.txt", false,
                                                        std::nullopt, std::nullopt};
            reply(ControlMessage::FsListResponse{list->requestId, list->path, {entry}, std::nullopt});
        } else if (auto* read = message->as<ControlMessage::FsRead>()) {
            stream(read->requestId, 0, 0);
        }
    }

private:
    void reply(const ControlMessage& m) { toClient_(*ControlWireCodec::encodeControl(m)); }

    void stream(std::string requestId, std::int64_t seq, std::int64_t sent) {
        if (sent >= sends) {
            reply(ControlMessage::FsReadEnd{requestId, claims, std::nullopt, std::nullopt});
            return;
        }
        const auto size = static_cast<std::size_t>(std::min<std::int64_t>(kChunk, sends - sent));
        toClient_(*ControlWireCodec::encodeFSReadChunk(requestId, seq, std::string(size, 'n')));
        ++chunksSent;
        boost::asio::post(io_, [this, requestId, seq, sent, size] {
            stream(requestId, seq + 1, sent + static_cast<std::int64_t>(size));
        });
    }

    boost::asio::io_context& io_;
    std::function<void(std::string)> toClient_;
};

class FSClientHostileHostTest : public ::testing::Test {
protected:
    FSClientHostileHostTest() {
        DownloadAssembly::Limits limits;
        limits.maxUnlistedBytes = kCap;
        client_ = FSClient::create(io_.get_executor(), clock_, FSClient::Options{folder(), limits});
        client_->send = [this](const ControlMessage& m) {
            boost::asio::post(io_,
                              [this, wire = *ControlWireCodec::encodeControl(m)] { host_.receive(wire); });
        };
        model_ = Model::create(Model::Deps::forClient(client_, io_.get_executor()), io_.get_executor());
    }

    fs::path folder() const { return tmp_.path() / "Downloads"; }

    void toClient(std::string wire) {
        boost::asio::post(io_, [this, wire = std::move(wire)] { test::deliverHostFrame(*client_, wire); });
    }

    // Runs until nothing is left to do (the clock stands still: no time-out fires).
    void settle() {
        do io_.restart();
        while (io_.poll() > 0);
    }
    void run(Task<void> task) {
        boost::asio::co_spawn(io_, std::move(task), [](std::exception_ptr e) {
            if (e) std::rethrow_exception(e);
        });
        settle();
    }

    test::TempFolder tmp_;
    boost::asio::io_context io_;
    std::shared_ptr<VirtualClock> clock_ = std::make_shared<VirtualClock>();
    LyingFileHost host_{io_, [this](std::string wire) { toClient(std::move(wire)); }};
    std::shared_ptr<FSClient> client_;
    std::shared_ptr<Model> model_;
};

TEST_F(FSClientHostileHostTest, AnUnlistedSizeIsCappedAndItsTotalMustMatchWhatArrived) {
    struct Row {
        const char* name;
        std::int64_t sends;
        std::int64_t claims;
        std::string shown;  // the row's failure text; empty: saved
    };
    const Row rows[] = {
        {"streams far past the cap and claims it all", 8 * kCap, 8 * kCap, "Too large without a listed size"},
        {"one byte past the cap", kCap + 1, kCap + 1, "Too large without a listed size"},
        {"claims more than it sent", 100000, 200000, "Incomplete download"},
        {"claims less than it sent", 100000, 50000, "Incomplete download"},
        {"exactly the cap, total true", kCap, kCap, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        host_.sends = row.sends;
        host_.claims = row.claims;
        host_.chunksSent = 0;
        run(model_->reload());
        ASSERT_EQ(model_->state().entries.size(), 1u);
        const auto entry = model_->state().entries[0];
        ASSERT_FALSE(entry.sizeBytes);
        model_->startDownload(entry);
        settle();

        const auto& rowState = model_->state().rowStates.at(entry.path);
        if (row.shown.empty()) {
            EXPECT_EQ(rowState, Model::DownloadRowState::saved());
            const auto url =
                model_->state().downloadTransfers.at(Model::downloadTransferId(entry.path)).localURL;
            ASSERT_TRUE(url);
            EXPECT_EQ(fs::file_size(*url), static_cast<std::uintmax_t>(row.sends));
            fs::remove(*url);
        } else {
            EXPECT_EQ(rowState, Model::DownloadRowState::failed(row.shown));
        }
        EXPECT_EQ(client_->pendingReads(), 0u);
        EXPECT_TRUE(test::TempFolder::names(folder()).empty()) << "a failed download leaves nothing";
    }
}

}  // namespace
}  // namespace zorv
