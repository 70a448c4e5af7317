#include <gtest/gtest.h>
#include <sys/stat.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "HostFrames.hpp"
#include "Platform/Crypto.hpp"
#include "Platform/Encoding.hpp"
#include "ZorvShared/FileBrowser/FSClient.hpp"
#include "ZorvShared/FileBrowser/FileBrowserModel.hpp"
#include "Zorv_Host/unit/TempFolder.hpp"

namespace zorv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ListResponse = ControlMessage::FsListResponse;
using ReadEnd = ControlMessage::FsReadEnd;
using RelayReady = ControlMessage::FileRelayReady;

std::string bytesOf(std::size_t size, char seed) {
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>(seed + static_cast<char>(i % 23));
    return s;
}

std::string digestOf(std::string_view bytes) {
    return base64Encode(sha256Bytes(bytes));
}

// A scripted fake peer: the test plays the host by hand, on a virtual clock.
class FSClientTest : public ::testing::Test {
protected:
    FSClientTest() { client_ = makeClient({}); }

    std::shared_ptr<FSClient> makeClient(DownloadAssembly::Limits limits) {
        auto c = FSClient::create(io_.get_executor(), clock_, FSClient::Options{folder(), limits});
        c->send = [this](const ControlMessage& m) { sent_.push_back(m); };
        return c;
    }

    fs::path folder() const { return tmp_.path() / "downloads"; }

    template <class T>
    std::shared_ptr<std::optional<T>> start(Task<T> task) {
        auto out = std::make_shared<std::optional<T>>();
        boost::asio::co_spawn(io_, std::move(task),
                              [out](std::exception_ptr, T value) { *out = std::move(value); });
        run();
        return out;
    }

    void run() {
        io_.restart();
        io_.poll();
    }
    void advance(Duration d) { clock_->advance(d, io_); }

    template <class P>
    std::vector<P> sentOf() const {
        std::vector<P> out;
        for (const auto& m : sent_)
            if (auto* p = m.as<P>()) out.push_back(*p);
        return out;
    }
    std::string lastReadId() const { return sentOf<ControlMessage::FsRead>().back().requestId; }

    void chunk(const std::string& id, std::int64_t seq, std::string_view bytes) {
        client_->handleReadChunk(id, seq, bytes);
    }
    void end(const std::string& id, std::int64_t total, std::optional<std::string> error = std::nullopt,
             std::optional<std::string> sha = std::nullopt) {
        client_->handle(ReadEnd{id, total, std::move(error), std::move(sha)});
        run();
    }

    test::TempFolder tmp_;
    boost::asio::io_context io_;
    std::shared_ptr<VirtualClock> clock_ = std::make_shared<VirtualClock>();
    std::vector<ControlMessage> sent_;
    std::shared_ptr<FSClient> client_;
};

TEST_F(FSClientTest, ListingAnsweredAtOnceIsSentOnceAndIdsAreFresh) {
    auto result = start(client_->listResponse("/Users/me/Documents"));
    auto second = start(client_->listResponse(""));
    const auto requests = sentOf<ControlMessage::FsList>();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].path, "/Users/me/Documents");
    EXPECT_EQ(requests[0].requestId.substr(0, 3), "fs_");
    EXPECT_EQ(requests[0].requestId.size(), 3u + 36u);
    EXPECT_NE(requests[0].requestId, requests[1].requestId);

    const ListResponse answer{requests[0].requestId,
                              "/Users/me/Documents",
                              {{"a.txt", "/Users/me/Documents/a.txt", false, 5, 1.5}},
                              std::string("odd_code")};
    client_->handle(answer);
    client_->handle(ListResponse{requests[0].requestId, "x", {}, std::nullopt});  // a duplicate: ignored
    run();
    ASSERT_TRUE(result->has_value());
    EXPECT_EQ(**result, answer);  // the host's answer unchanged, error included
    advance(20s);
    EXPECT_EQ(sentOf<ControlMessage::FsList>().size(), 2u + 6u);  // only the unanswered one was re-sent
}

TEST_F(FSClientTest, UnansweredListingIsSentSevenTimesAndTimesOutAfterFifteenSeconds) {
    auto entries = start(client_->list("/p"));
    advance(2400ms);
    const auto requests = sentOf<ControlMessage::FsList>();
    ASSERT_EQ(requests.size(), 7u);
    for (const auto& r : requests) EXPECT_EQ(r.requestId, requests[0].requestId);
    advance(12599ms);
    EXPECT_FALSE(entries->has_value());
    advance(1ms);
    ASSERT_TRUE(entries->has_value());
    EXPECT_TRUE((*entries)->empty());
    EXPECT_EQ(sentOf<ControlMessage::FsList>().size(), 7u);
    EXPECT_EQ(client_->pendingListings(), 0u);

    // A late answer finds nothing pending.
    client_->handle(
        ListResponse{requests[0].requestId, "/p", {{"late", "/p/late", false, 1, {}}}, std::nullopt});
    run();
}

TEST_F(FSClientTest, TimedOutListingCarriesTheRequestAndTimeout) {
    client_->send = nullptr;  // nothing goes out, the time-out still ends the request
    auto result = start(client_->listResponse("/q"));
    advance(15s);
    ASSERT_TRUE(result->has_value());
    EXPECT_EQ((*result)->path, "/q");
    EXPECT_EQ((*result)->error, "timeout");
    EXPECT_TRUE((*result)->entries.empty());
    EXPECT_EQ((*result)->requestId.substr(0, 3), "fs_");
    EXPECT_TRUE(sent_.empty());
}

TEST_F(FSClientTest, ReadIsResentUntilTheFirstChunk) {
    auto quick = start(client_->downloadResult("/h/a.bin", "a.bin"));
    const std::string quickId = lastReadId();
    chunk(quickId, 0, "x");
    auto slow = start(client_->downloadResult("/h/b.bin", "b.bin"));
    const std::string slowId = lastReadId();
    advance(30s);
    std::size_t quickSends = 0, slowSends = 0;
    for (const auto& r : sentOf<ControlMessage::FsRead>()) {
        EXPECT_FALSE(r.offset.has_value());
        quickSends += r.requestId == quickId;
        slowSends += r.requestId == slowId;
    }
    EXPECT_EQ(quickSends, 1u);
    EXPECT_EQ(slowSends, 7u);
}

struct AssemblyCase {
    const char* name;
    std::vector<std::pair<std::int64_t, std::string>> chunks;
    std::int64_t total;
    bool withDigest;          // digest of the expected content
    std::string expectError;  // empty: success
    std::string expectContent;
};

TEST_F(FSClientTest, EndOfStreamChecksOrderSizeAndDigest) {
    const std::string a = bytesOf(16000, 'a'), b = bytesOf(16000, 'b'), c = bytesOf(500, 'c');
    const std::vector<AssemblyCase> cases = {
        {"three chunks with digest", {{0, a}, {1, b}, {2, c}}, 32500, true, "", a + b + c},
        {"arrival out of order", {{2, c}, {0, a}, {1, b}}, 32500, true, "", a + b + c},
        {"gap", {{0, a}, {1, b}, {3, c}}, 32500, false, "missing_chunk", ""},
        {"no chunk 0", {{1, b}, {2, c}}, 16500, false, "missing_chunk", ""},
        {"nothing, empty file", {}, 0, false, "", ""},
        {"nothing, size 10", {}, 10, false, "size_mismatch", ""},
        {"short", {{0, a}}, 16001, false, "size_mismatch", ""},
        {"later duplicate replaces (same length)", {{0, a}, {1, c}, {0, b}}, 16500, true, "", b + c},
        // Taking it would move every later byte: refused, the first one stays.
        {"duplicate of another length is refused", {{0, a}, {1, c}, {0, c}}, 16500, true, "", a + c},
        {"identical duplicate", {{0, a}, {0, a}, {1, c}}, 16500, true, "", a + c},
        {"negative numbers change nothing", {{0, a}, {-1, b}, {1, c}}, 16500, true, "", a + c},
        {"no digest, right order and size", {{0, a}, {1, c}}, 16500, false, "", a + c},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        auto result = start(client_->downloadResult("/h/report.pdf", "report.pdf"));
        const std::string id = lastReadId();
        for (const auto& [seq, bytes] : row.chunks) chunk(id, seq, bytes);
        end(id, row.total, std::nullopt,
            row.withDigest ? std::optional<std::string>(digestOf(row.expectContent)) : std::nullopt);
        ASSERT_TRUE(result->has_value());
        const auto& r = **result;
        if (!row.expectError.empty()) {
            EXPECT_EQ(r.error, row.expectError);
            EXPECT_FALSE(r.url);
            continue;
        }
        ASSERT_TRUE(r.url) << r.error.value_or("");
        EXPECT_FALSE(r.error);
        EXPECT_EQ(r.url->parent_path(), folder());
        const std::string fileName = r.url->filename().string();
        EXPECT_EQ(fileName.substr(0, 5), "zorv-");
        EXPECT_EQ(fileName.size(), 5u + 36u + 1u + std::string("report.pdf").size());
        EXPECT_EQ(fileName.substr(41), "-report.pdf");
        EXPECT_EQ(test::TempFolder::read(*r.url), row.expectContent);
        struct stat st {};
        ASSERT_EQ(::stat(r.url->c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        fs::remove(*r.url);
    }
    // Failed downloads leave nothing behind, not even their temporary files.
    EXPECT_TRUE(test::TempFolder::names(folder()).empty());
    struct stat st {};
    ASSERT_EQ(::stat(folder().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(FSClientTest, HostErrorsAndBadDigestsFailWithTheirCodes) {
    const std::string a = bytesOf(100, 'a');
    struct Row {
        std::optional<std::string> error;
        std::optional<std::string> sha;
        std::string expect;
    };
    const Row rows[] = {
        {"read_failed", digestOf(a), "read_failed"},  // even with every chunk there
        {"send_stalled_later", std::nullopt, "send_stalled_later"},
        {std::nullopt, digestOf("other"), "checksum_mismatch"},
    };
    for (const auto& row : rows) {
        auto result = start(client_->downloadResult("/h/a", ""));
        const std::string id = lastReadId();
        chunk(id, 0, a);
        end(id, 100, row.error, row.sha);
        ASSERT_TRUE(result->has_value());
        EXPECT_EQ((*result)->error, row.expect);
        EXPECT_FALSE((*result)->url);
    }
    EXPECT_TRUE(test::TempFolder::names(folder()).empty());
}

// A host that sends more than the size it listed is stopped at that size: the download ends at once
// with "size_mismatch", nothing is kept, and what it sends later is ignored.
TEST_F(FSClientTest, ADownloadStopsAtItsDeclaredSize) {
    const std::string six = bytesOf(6, 'a'), four = bytesOf(4, 'b'), five = bytesOf(5, 'c');
    struct Row {
        const char* name;
        std::optional<std::int64_t> declared;
        std::vector<std::pair<std::int64_t, std::string>> chunks;
        bool endedEarly;  // without the end message
        std::string expectError;
    };
    const Row rows[] = {
        {"one chunk past the size", 10, {{0, bytesOf(11, 'x')}}, true, "size_mismatch"},
        {"the second chunk passes it", 10, {{0, six}, {1, five}}, true, "size_mismatch"},
        {"held chunks count too", 10, {{2, six}, {1, five}}, true, "size_mismatch"},
        {"exactly the size", 10, {{0, six}, {1, four}}, false, ""},
        {"a chunk sent again does not count twice", 10, {{0, six}, {0, six}, {1, four}}, false, ""},
        {"no declared size", std::nullopt, {{0, six}, {1, five}}, false, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto result = start(client_->downloadResult("/h/a.bin", "a.bin", row.declared));
        const std::string id = lastReadId();
        std::map<std::int64_t, std::size_t> sizes;
        for (const auto& [seq, bytes] : row.chunks) {
            chunk(id, seq, bytes);
            sizes[seq] = bytes.size();
        }
        run();
        EXPECT_EQ(result->has_value(), row.endedEarly);
        std::int64_t total = 0;
        for (const auto& [seq, size] : sizes) total += static_cast<std::int64_t>(size);
        if (!row.endedEarly) end(id, total);
        chunk(id, 9, "late");  // ignored: the id is no longer pending
        run();
        ASSERT_TRUE(result->has_value());
        if (row.expectError.empty()) {
            ASSERT_TRUE((**result).url) << (**result).error.value_or("");
            fs::remove(*(**result).url);
        } else {
            EXPECT_EQ((**result).error, row.expectError);
            EXPECT_FALSE((**result).url);
        }
        EXPECT_EQ(client_->pendingReads(), 0u);
    }
    EXPECT_TRUE(test::TempFolder::names(folder()).empty());
}

TEST_F(FSClientTest, NamesFromThePeerStayOneComponentInTheFolder) {
    const std::pair<std::string, std::string> rows[] = {
        {"", "-notes.txt"},               // empty: the host path's last component
        {"../../evil", "-evil"},          // only the last component
        {"a/..", "-Untitled"},            // never "." or ".."
        {"bad\nname\x01", "-bad_name_"},  // control characters replaced
        {"report\xE2\x80\xAE"
         "fdp.exe",
         "-reportfdp.exe"},  // a right-to-left override dropped
    };
    for (const auto& [requested, suffix] : rows) {
        SCOPED_TRACE(requested);
        auto result = start(client_->downloadResult("/h/dir/notes.txt", requested));
        const std::string id = lastReadId();
        chunk(id, 0, "hi");
        end(id, 2);
        ASSERT_TRUE(result->has_value());
        ASSERT_TRUE((*result)->url);
        EXPECT_EQ((*result)->url->parent_path(), folder());
        const std::string name = (*result)->url->filename().string();
        EXPECT_EQ(name.substr(name.size() - suffix.size()), suffix);
    }
}

TEST_F(FSClientTest, BadBase64AndUnknownIdsChangeNothing) {
    auto result = start(client_->downloadResult("/h/a", "a"));
    const std::string id = lastReadId();
    client_->handle(ControlMessage::FsReadChunk{id, 0, base64Encode("abc")});
    client_->handle(ControlMessage::FsReadChunk{id, 1, "not base64!"});  // dropped
    client_->handle(ControlMessage::FsReadChunk{id, 2, base64Encode("ghi")});
    client_->handle(ControlMessage::FsReadChunk{"fs_unknown", 1, base64Encode("zzz")});
    client_->handleReadChunk("fs_unknown", 1, "zzz");
    client_->handle(ReadEnd{"fs_unknown", 3, std::nullopt, std::nullopt});
    client_->handle(RelayReady{"fr_unknown", "t", "n", "m", 1, std::nullopt, std::nullopt});
    client_->handle(ControlMessage::Ping{1, 2});
    run();
    EXPECT_EQ(client_->pendingReads(), 1u);
    end(id, 9);  // the dropped chunk is missing
    EXPECT_EQ((*result)->error, "missing_chunk");

    // A dropped last chunk shows as a short file.
    auto shortFile = start(client_->downloadResult("/h/b", "b"));
    const std::string shortId = lastReadId();
    client_->handle(ControlMessage::FsReadChunk{shortId, 0, base64Encode("abc")});
    client_->handle(ControlMessage::FsReadChunk{shortId, 1, "@@@@"});
    end(shortId, 6);
    EXPECT_EQ((*shortFile)->error, "size_mismatch");
}

TEST_F(FSClientTest, ChunksAheadOfAGapWaitOnlyUpToTheCap) {
    client_ = makeClient(DownloadAssembly::Limits{1000, 4});
    auto result = start(client_->downloadResult("/h/a", "a"));
    const std::string id = lastReadId();
    for (int seq = 1; seq <= 3; ++seq) chunk(id, seq, std::string(300, 'x'));
    chunk(id, 4, std::string(300, 'y'));  // past 1000 held bytes: let go
    EXPECT_EQ(client_->waitingForRoom(id), true);
    chunk(id, 0, std::string(300, 'w'));
    EXPECT_EQ(client_->waitingForRoom(id), false);
    end(id, 1500);  // asked again from the chunk it let go
    EXPECT_EQ(sentOf<ControlMessage::FsRead>().back().offset, 1200);
    EXPECT_FALSE(result->has_value());
    // A host that never sends it again: after as many attempts as a stall gets, "missing_chunk".
    for (int i = 0; i < FSClient::maxResumes; ++i) end(id, 1500);
    EXPECT_EQ((*result)->error, "missing_chunk");
    EXPECT_EQ(sentOf<ControlMessage::FsRead>().size(), 1u + FSClient::maxResumes);

    // What is asked again is checked against the digest the first read ended with.
    auto changed = start(client_->downloadResult("/h/d", "d"));
    const std::string changedId = lastReadId();
    for (int seq = 1; seq <= 4; ++seq) chunk(changedId, seq, std::string(300, 'x'));  // 4 is let go
    chunk(changedId, 0, std::string(300, 'x'));
    end(changedId, 1500, std::nullopt, digestOf(std::string(1500, 'x')));
    EXPECT_EQ(sentOf<ControlMessage::FsRead>().back().offset, 1200);
    chunk(changedId, 4, std::string(300, 'z'));  // the file changed in between
    end(changedId, 1500);
    EXPECT_EQ((*changed)->error, "checksum_mismatch");

    // A dropped chunk counts as lost only until a resumed read sends it again.
    auto resumed = start(client_->downloadResult("/h/c", "c"));
    const std::string resumedId = lastReadId();
    for (int seq = 1; seq <= 4; ++seq) chunk(resumedId, seq, std::string(300, 'x'));  // 4 is dropped
    chunk(resumedId, 0, std::string(300, 'x'));
    end(resumedId, 1500, std::string("send_stalled"));
    EXPECT_EQ(sentOf<ControlMessage::FsRead>().back().offset, 1200);
    chunk(resumedId, 4, std::string(300, 'x'));
    end(resumedId, 1500);
    ASSERT_TRUE((*resumed)->url) << (*resumed)->error.value_or("");
    EXPECT_EQ(test::TempFolder::read(*(*resumed)->url), std::string(1500, 'x'));

    // Within the cap nothing is lost.
    auto ok = start(client_->downloadResult("/h/b", "b"));
    const std::string okId = lastReadId();
    for (int seq = 3; seq >= 0; --seq) chunk(okId, seq, std::string(250, static_cast<char>('a' + seq)));
    end(okId, 1000);
    ASSERT_TRUE((*ok)->url);
    EXPECT_EQ(test::TempFolder::read(*(*ok)->url),
              std::string(250, 'a') + std::string(250, 'b') + std::string(250, 'c') + std::string(250, 'd'));
}

// The chunks held ahead of their turn are bounded for all of a connection's downloads together:
// 48 downloads whose chunk 0 is late hold no more than one download may. A download whose chunk came
// when the budget was full lets it go and waits for room; at the end of its stream it asks again from
// its first missing byte, so every download arrives whole and the chunks held stay within the budget.
TEST_F(FSClientTest, ChunksAheadOfAGapAreBoundedForAllDownloadsTogether) {
    constexpr std::size_t cap = 1000;
    constexpr int kDownloads = 48;
    client_ = makeClient(DownloadAssembly::Limits{cap, 8192});
    std::vector<std::shared_ptr<std::optional<FSClient::DownloadResult>>> results;
    std::vector<std::string> ids;
    for (int i = 0; i < kDownloads; ++i) {
        results.push_back(start(client_->downloadResult("/h/f" + std::to_string(i), "f")));
        ids.push_back(lastReadId());
        for (int seq = 1; seq <= 3; ++seq) chunk(ids.back(), seq, std::string(300, 'x'));
        EXPECT_LE(client_->heldBytes(), cap);
    }
    EXPECT_EQ(client_->waitingForRoom(ids[0]), false);
    for (int i = 1; i < kDownloads; ++i) EXPECT_EQ(client_->waitingForRoom(ids[i]), true) << i;

    // A stall on the host is resumed at once, waiting or not.
    chunk(ids[1], 0, std::string(300, 'x'));
    end(ids[1], 1200, std::string("send_stalled"));
    EXPECT_EQ(sentOf<ControlMessage::FsRead>().back().offset, 300);
    for (int seq = 1; seq <= 3; ++seq) chunk(ids[1], seq, std::string(300, 'x'));
    // The rest end with chunks they let go: each asks again from its first missing byte, and the
    // test serves every such read as the host would.
    std::size_t served = sentOf<ControlMessage::FsRead>().size();
    auto serveResumes = [&] {
        for (auto reads = sentOf<ControlMessage::FsRead>(); served < reads.size();
             reads = sentOf<ControlMessage::FsRead>()) {
            const auto read = reads[served++];
            ASSERT_TRUE(read.offset);
            for (auto seq = *read.offset / 300; seq <= 3; ++seq)
                chunk(read.requestId, seq, std::string(300, 'x'));
            end(read.requestId, 1200);
            EXPECT_LE(client_->heldBytes(), cap);
        }
    };
    for (int i = 0; i < kDownloads; ++i) {
        if (i != 1) chunk(ids[i], 0, std::string(300, 'x'));
        end(ids[i], 1200);
        serveResumes();
    }
    serveResumes();
    int saved = 0;
    for (int i = 0; i < kDownloads; ++i) {
        ASSERT_TRUE(*results[i]) << i << " never ended";
        EXPECT_TRUE((*results[i])->url) << i << ": " << (*results[i])->error.value_or("");
        saved += (*results[i])->url ? 1 : 0;
    }
    EXPECT_EQ(saved, kDownloads);
    EXPECT_EQ(sentOf<ControlMessage::FsRead>().size(),
              static_cast<std::size_t>(kDownloads + 1 + kDownloads - 2));
    EXPECT_EQ(client_->heldBytes(), 0u);
}

// A listing that arrives but cannot be read (one entry breaks the message rules) fails at once with
// its reason: the Files screen shows the folder error "The host's answer could not be read." as soon
// as the answer is in, not a time-out 15 s later, and a Retry lists afresh.
TEST_F(FSClientTest, AnUnreadableListingFailsAtOnceAndTheBrowserSaysWhy) {
    auto model = FileBrowserModel::create(FileBrowserModel::Deps::forClient(client_, io_.get_executor()),
                                          io_.get_executor());
    const std::string good = R"({"name":"a","path":"/h/a","isDirectory":false,"sizeBytes":1})";
    const std::string badEntries[] = {
        R"("b")",
        R"({"path":"/h/b","isDirectory":false})",
        R"({"name":null,"path":"/h/b","isDirectory":false})",
        R"({"name":"b","isDirectory":false})",
        R"({"name":"b","path":null,"isDirectory":false})",
        R"({"name":"b","path":"/h/b"})",
        R"({"name":"b","path":"/h/b","isDirectory":null})",
        R"({"name":7,"path":"/h/b","isDirectory":false})",
        R"({"name":"b","path":"/h/b","isDirectory":"no"})",
        R"({"name":"b","path":"/h/b","isDirectory":false,"sizeBytes":12.5})",
        R"({"name":"b","path":"/h/b","isDirectory":false,"sizeBytes":9223372036854775808})",
        R"({"name":"b","path":"/h/b","isDirectory":false,"sizeBytes":-9223372036854775809})",
        R"({"name":"b","path":"/h/b","isDirectory":false,"sizeBytes":1e3})",
        R"({"name":"b","path":"/h/b","isDirectory":false,"sizeBytes":"1e3"})",
    };
    for (const auto& bad : badEntries) {
        SCOPED_TRACE(bad);
        model->refresh();
        run();
        const std::string id = sentOf<ControlMessage::FsList>().back().requestId;
        test::deliverHostFrame(*client_, R"({"fsListResponse":{"_0":{"requestId":")" + id +
                                             R"(","path":"/h","entries":[)" + good + "," + bad + "]}}}");
        run();
        EXPECT_EQ(client_->pendingListings(), 0u);
        const auto& state = model->state();
        EXPECT_EQ(FileBrowserModel::content(FileBrowserModel::ConnectionState::ready, state),
                  FileBrowserModel::Content::folderError);
        EXPECT_EQ(state.error, "unreadable_answer");
        EXPECT_TRUE(state.entries.empty());
    }
    const auto wording = FileBrowserModel::folderErrorWording("unreadable_answer");
    EXPECT_EQ(wording.detail, "The host's answer could not be read.");

    // Retry: a readable answer lists the folder.
    model->refresh();
    run();
    const std::string id = sentOf<ControlMessage::FsList>().back().requestId;
    test::deliverHostFrame(*client_, *ControlWireCodec::encodeControl(ListResponse{
                                         id, "/h", {{"a", "/h/a", false, 1, std::nullopt}}, std::nullopt}));
    run();
    EXPECT_FALSE(model->state().error);
    EXPECT_EQ(model->state().entries.size(), 1u);
}

// A download's end and a relay's answer that cannot be read fail their request at once too. An
// unreadable message whose request is not pending, or whose request id cannot be read, changes
// nothing: that request still ends by its answer or its time-out.
TEST_F(FSClientTest, UnreadableAnswersFailOnlyTheirOwnPendingRequest) {
    auto download = start(client_->downloadResult("/h/f", "f"));
    const std::string readId = lastReadId();
    auto relay = start(client_->relayDownload("/h/r.bin"));
    const std::string relayId = sentOf<ControlMessage::FileRelayRequest>().back().requestId;
    auto listing = start(client_->listResponse("/h"));
    const std::string listId = sentOf<ControlMessage::FsList>().back().requestId;

    for (const std::string& unrelated : std::vector<std::string>{
             R"({"fsListResponse":{"_0":{"requestId":"fs_other","path":"/h","entries":null}}})",
             R"({"fsListResponse":{"_0":{"requestId":5,"path":"/h","entries":null}}})",
             R"({"fsListResponse":{"_0":{"path":"/h","entries":[]}}})",
             R"({"fsReadEnd":{"_0":{"requestId":")" + listId + R"(","totalBytes":"1"}}})",
             R"({"fsListResponse":{"_0":{"requestId":")" + listId +
                 R"(","entries":null}},"fsReadEnd":{"_0":{}}})",
             R"({"fsListResponse":)",
         }) {
        SCOPED_TRACE(unrelated);
        test::deliverHostFrame(*client_, unrelated);
        run();
    }
    EXPECT_EQ(client_->pendingListings(), 1u);
    EXPECT_EQ(client_->pendingReads(), 1u);
    EXPECT_EQ(client_->pendingRelays(), 1u);

    chunk(readId, 0, "abc");
    test::deliverHostFrame(*client_,
                           R"({"fsReadEnd":{"_0":{"requestId":")" + readId + R"(","totalBytes":3.5}}})");
    test::deliverHostFrame(*client_,
                           R"({"fileRelayReady":{"_0":{"requestId":")" + relayId +
                               R"(","name":"r.bin","mime":"application/octet-stream","size":"3"}}})");
    run();
    ASSERT_TRUE(*download);
    EXPECT_EQ(**download, (FSClient::DownloadResult{std::nullopt, std::string("unreadable_answer")}));
    ASSERT_TRUE(*relay);
    EXPECT_EQ(**relay, (RelayReady{relayId, std::nullopt, "r.bin", "application/octet-stream", 0,
                                   std::nullopt, std::string("unreadable_answer")}));
    EXPECT_TRUE(fs::is_empty(folder())) << "a failed download leaves no file";
    EXPECT_FALSE(*listing);
    advance(15s);
    ASSERT_TRUE(*listing);
    EXPECT_EQ((*listing)->error, "timeout");
}

TEST_F(FSClientTest, StalledSendResumesFromTheFirstMissingByteEightTimes) {
    auto result = start(client_->downloadResult("/h/big", "big"));
    const std::string id = lastReadId();
    chunk(id, 0, bytesOf(16000, 'a'));
    chunk(id, 1, bytesOf(16000, 'b'));
    chunk(id, 3, bytesOf(16000, 'd'));
    for (int i = 1; i <= 8; ++i) {
        end(id, 64000, std::string("send_stalled"));
        EXPECT_EQ(client_->retries(id), i);
        const auto reads = sentOf<ControlMessage::FsRead>();
        EXPECT_EQ(reads.back().requestId, id);
        EXPECT_EQ(reads.back().path, "/h/big");
        EXPECT_EQ(reads.back().offset, 32000);
    }
    EXPECT_FALSE(result->has_value());
    end(id, 64000, std::string("send_stalled"));
    ASSERT_TRUE(result->has_value());
    EXPECT_EQ((*result)->error, "send_stalled");
    EXPECT_EQ(sentOf<ControlMessage::FsRead>().size(), 1u + 8u);
}

TEST_F(FSClientTest, ResumedReadCompletesWithoutDigest) {
    const std::string a = bytesOf(16000, 'a'), b = bytesOf(16000, 'b'), c = bytesOf(7, 'c');
    auto result = start(client_->downloadResult("/h/big", "big"));
    const std::string id = lastReadId();
    chunk(id, 0, a);
    end(id, 32007, std::string("send_stalled"));
    EXPECT_EQ(sentOf<ControlMessage::FsRead>().back().offset, 16000);
    chunk(id, 1, b);
    chunk(id, 2, c);
    end(id, 32007);
    ASSERT_TRUE((*result)->url);
    EXPECT_EQ(test::TempFolder::read(*(*result)->url), a + b + c);
}

TEST_F(FSClientTest, IdleDownloadTimesOutBetweenNinetyAndNinetyFiveSeconds) {
    auto busy = start(client_->downloadResult("/h/busy", "busy"));
    const std::string busyId = lastReadId();
    auto idle = start(client_->downloadResult("/h/idle", "idle"));
    for (int i = 0; i < 5; ++i) {  // a chunk every 60 s keeps a download alive
        advance(60s);
        chunk(busyId, i, "x");
    }
    EXPECT_FALSE(busy->has_value());
    end(busyId, 5);
    EXPECT_TRUE((*busy)->url);

    auto late = start(client_->downloadResult("/h/late", "late"));
    advance(90s);  // 90 s idle is not yet more than 90 s
    EXPECT_FALSE(late->has_value());
    advance(4999ms);
    EXPECT_FALSE(late->has_value());
    advance(1ms);  // the check at 95 s
    ASSERT_TRUE(late->has_value());
    EXPECT_EQ((*late)->error, "timeout");
    EXPECT_EQ((*idle)->error, "timeout");
    EXPECT_EQ(client_->pendingReads(), 0u);
    EXPECT_TRUE(test::TempFolder::names(folder()).size() == 1u);  // only the finished file
}

TEST_F(FSClientTest, RelayRequestIsSentOnceAndEndsAfterSixHundredSeconds) {
    auto answered = start(client_->relayDownload("/h/x.zip"));
    auto silent = start(client_->relayDownload("/h/dir/movie.mov"));
    const auto requests = sentOf<ControlMessage::FileRelayRequest>();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].requestId.substr(0, 3), "fr_");
    const RelayReady ready{requests[0].requestId, "t1", "x.zip", "application/zip", 10, "sha", std::nullopt};
    client_->handle(ready);
    run();
    EXPECT_EQ(**answered, ready);
    advance(599s);
    EXPECT_FALSE(silent->has_value());
    advance(1s);
    ASSERT_TRUE(silent->has_value());
    EXPECT_EQ(**silent, (RelayReady{requests[1].requestId, std::nullopt, "movie.mov",
                                    "application/octet-stream", 0, std::nullopt, "timeout"}));
    EXPECT_EQ(sentOf<ControlMessage::FileRelayRequest>().size(), 2u);
}

TEST_F(FSClientTest, UnusableFolderFailsTheDownloadAsWriteFailed) {
    fs::create_directories(tmp_.path() / "elsewhere");
    tmp_.link("downloads", tmp_.path() / "elsewhere");  // a link where the private folder should be
    auto result = start(client_->downloadResult("/h/a", "a"));
    const std::string id = lastReadId();
    chunk(id, 0, "abc");
    end(id, 3);
    EXPECT_EQ((*result)->error, "write_failed");
    EXPECT_TRUE(test::TempFolder::names(tmp_.path() / "elsewhere").empty());
}

}  // namespace
}  // namespace zorv
