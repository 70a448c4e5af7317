// The Files screen against a host that lies about a file it streams (it lists the file without a
// size, then sends more than the client takes for an unlisted size, or ends with a total that is not
// what it sent), and against one whose first chunk of every file comes late. Everything passes
// through ControlWireCodec (ZMF1 read-chunk frames, JSON control messages) on one io_context and a
// virtual clock.

#include <algorithm>
#include <map>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "HostFrames.hpp"
#include "Platform/Crypto.hpp"
#include "Platform/Encoding.hpp"
#include "Platform/Logger.hpp"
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

// The control message a client sent to the host; none (and a test failure) when it is not one.
std::optional<ControlMessage> decodeClientRequest(std::string_view wire) {
    auto event = ControlWireCodec::decode(wire);
    EXPECT_TRUE(event.ok());
    if (!event.ok()) return std::nullopt;
    const ControlMessage* message = event->as<ControlMessage>();
    EXPECT_NE(message, nullptr);
    if (message == nullptr) return std::nullopt;
    return *message;
}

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
        const auto message = decodeClientRequest(wire);
        if (!message) return;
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

// Lists `files` files of `chunks` chunks each. A read from the start gets every chunk but the first
// at once; the first, and the end with the file's digest, wait until the test lets them go. A read
// from an offset (a resume) is served at once, whole, and ends without a digest, as the host's file
// service does.
class LateFirstChunkHost {
public:
    static constexpr std::size_t kChunkBytes = 1000;
    static constexpr int kChunks = 5;

    LateFirstChunkHost(int files, std::function<void(std::string)> toClient)
        : files_(files), toClient_(std::move(toClient)) {}

    static std::string path(int file) { return "/home/me/late" + std::to_string(file) + ".bin"; }
    static std::string content(int file) {
        std::string bytes(kChunkBytes * kChunks, '\0');
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<char>('a' + (file * 7 + i) % 26);
        return bytes;
    }
    // The request id of the first read of a path.
    std::map<std::string, std::string> firstRead;
    std::vector<ControlMessage::FsRead> reads;

    void receive(std::string_view wire) {
        const auto message = decodeClientRequest(wire);
        if (!message) return;
        if (auto* list = message->as<ControlMessage::FsList>()) {
            std::vector<ControlMessage::FsListResponse::Entry> entries;
            for (int f = 0; f < files_; ++f)
                entries.push_back({"late" + std::to_string(f) + ".bin", path(f), false,
                                   static_cast<std::int64_t>(kChunkBytes * kChunks), std::nullopt});
            reply(ControlMessage::FsListResponse{list->requestId, list->path, entries, std::nullopt});
        } else if (auto* read = message->as<ControlMessage::FsRead>()) {
            reads.push_back(*read);
            const int file = fileOf(read->path);
            const std::int64_t offset = read->offset.value_or(0);
            if (offset == 0) {
                firstRead.emplace(read->path, read->requestId);
                for (int seq = 1; seq < kChunks; ++seq) sendChunk(read->requestId, file, seq);
                return;
            }
            for (auto seq = static_cast<int>(offset / kChunkBytes); seq < kChunks; ++seq)
                sendChunk(read->requestId, file, seq);
            reply(ControlMessage::FsReadEnd{read->requestId, static_cast<std::int64_t>(kChunkBytes * kChunks),
                                            std::nullopt, std::nullopt});
        }
    }

    void letFirstChunkGo(int file) {
        const std::string& id = firstRead.at(path(file));
        sendChunk(id, file, 0);
        reply(ControlMessage::FsReadEnd{id, static_cast<std::int64_t>(kChunkBytes * kChunks), std::nullopt,
                                        base64Encode(sha256Bytes(content(file)))});
    }

private:
    int fileOf(const std::string& p) const {
        for (int f = 0; f < files_; ++f)
            if (path(f) == p) return f;
        ADD_FAILURE() << "unknown path " << p;
        return 0;
    }
    void sendChunk(const std::string& requestId, int file, int seq) {
        toClient_(*ControlWireCodec::encodeFSReadChunk(requestId, seq,
                                                       content(file).substr(seq * kChunkBytes, kChunkBytes)));
    }
    void reply(const ControlMessage& m) { toClient_(*ControlWireCodec::encodeControl(m)); }

    int files_;
    std::function<void(std::string)> toClient_;
};

// Room for what one download holds behind its late first chunk: the first download takes it, and
// the others, whose chunks find no room, say on their rows, in the transfer list and in the log that
// they wait for room; once the first download's gap closes they move again, ask for what they let go,
// and every file arrives whole.
TEST_F(FSClientHostileHostTest, DownloadsThatFindNoRoomSayTheyWaitAndMoveOnWhenRoomFrees) {
    constexpr int kFiles = 4;
    using Host = LateFirstChunkHost;
    DownloadAssembly::Limits limits;
    limits.maxHeldBytes = Host::kChunkBytes * (Host::kChunks - 1);
    client_ = FSClient::create(io_.get_executor(), clock_, FSClient::Options{folder(), limits});
    Host host(kFiles, [this](std::string wire) { toClient(std::move(wire)); });
    client_->send = [this, &host](const ControlMessage& m) {
        boost::asio::post(io_, [&host, wire = *ControlWireCodec::encodeControl(m)] { host.receive(wire); });
    };
    model_ = Model::create(Model::Deps::forClient(client_, io_.get_executor()), io_.get_executor());
    std::vector<std::string> logged;
    Logger::setSinkForTesting([&logged](const LogRecord& r) {
        if (r.category == "fs-client") logged.push_back(r.message);
    });
    struct RestoreLog {
        ~RestoreLog() { Logger::setSinkForTesting({}); }
    } restoreLog;

    run(model_->reload());
    const auto entries = model_->state().entries;
    ASSERT_EQ(entries.size(), static_cast<std::size_t>(kFiles));
    for (const auto& entry : entries) model_->startDownload(entry);
    settle();
    clock_->advance(std::chrono::seconds(19), io_);  // as long as the downloads once read "Downloading"

    auto detail = [this](int f) {
        return model_->state().downloadTransfers.at(Model::downloadTransferId(Host::path(f))).detail;
    };
    auto row = [this](int f) { return model_->state().rowStates.at(Host::path(f)); };
    auto linesNaming = [&logged](const std::string& id, std::string_view what) {
        return std::count_if(logged.begin(), logged.end(), [&](const std::string& line) {
            return line.find(id) != std::string::npos && line.find(what) != std::string::npos;
        });
    };
    EXPECT_LE(client_->heldBytes(), limits.maxHeldBytes);
    EXPECT_EQ(detail(0), "Downloading from host");
    EXPECT_EQ(row(0), Model::DownloadRowState::downloading());
    EXPECT_EQ(linesNaming(host.firstRead.at(Host::path(0)), "waits for room"), 0);
    for (int f = 1; f < kFiles; ++f) {
        SCOPED_TRACE(f);
        EXPECT_EQ(detail(f), "Waiting for room to download from host");
        EXPECT_EQ(row(f), Model::DownloadRowState::waitingForRoom());
        EXPECT_EQ(linesNaming(host.firstRead.at(Host::path(f)), "waits for room"), 1);
        const auto& record = model_->state().downloadTransfers.at(Model::downloadTransferId(Host::path(f)));
        EXPECT_TRUE(record.inProgress());
    }

    host.letFirstChunkGo(0);
    settle();
    EXPECT_EQ(row(0), Model::DownloadRowState::saved());
    for (int f = 1; f < kFiles; ++f) {
        SCOPED_TRACE(f);
        EXPECT_EQ(detail(f), "Downloading from host");
        EXPECT_EQ(row(f), Model::DownloadRowState::downloading());
        EXPECT_EQ(linesNaming(host.firstRead.at(Host::path(f)), "has room again"), 1);
    }

    for (int f = 1; f < kFiles; ++f) host.letFirstChunkGo(f);
    settle();
    for (int f = 0; f < kFiles; ++f) {
        SCOPED_TRACE(f);
        ASSERT_EQ(row(f), Model::DownloadRowState::saved());
        const auto url =
            model_->state().downloadTransfers.at(Model::downloadTransferId(Host::path(f))).localURL;
        ASSERT_TRUE(url);
        EXPECT_EQ(test::TempFolder::read(*url), Host::content(f));
    }
    // Each waiting download asked again once, from the end of its first chunk.
    EXPECT_EQ(host.reads.size(), static_cast<std::size_t>(kFiles + kFiles - 1));
    for (std::size_t i = kFiles; i < host.reads.size(); ++i)
        EXPECT_EQ(host.reads[i].offset, static_cast<std::int64_t>(Host::kChunkBytes));
    EXPECT_EQ(client_->heldBytes(), 0u);
    EXPECT_EQ(client_->pendingReads(), 0u);
}

}  // namespace
}  // namespace zorv
