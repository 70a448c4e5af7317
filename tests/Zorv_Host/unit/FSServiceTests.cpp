#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unicode/locid.h>
#include <unistd.h>

#include <algorithm>

#include <boost/asio/io_context.hpp>

#include "Platform/Crypto.hpp"
#include "Platform/Encoding.hpp"
#include "ZorvShared/Wire/ControlWireCodec.hpp"
#include "Zorv_Host/Services/FSService.hpp"
#include "Zorv_Host/unit/TempFolder.hpp"

namespace zorv {
namespace {

namespace fs = std::filesystem;
using ListResponse = ControlMessage::FsListResponse;
using ReadEnd = ControlMessage::FsReadEnd;

std::string pattern(std::size_t size) {
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    return s;
}

struct Chunk {
    std::string requestId;
    std::int64_t seq = 0;
    std::string bytes;
};

// A home folder "home" beside a sibling "home2" and a folder "outside", all in one temporary folder:
//   home/Documents/a.txt  home/.profile  home/empty.bin  home/f16001.bin  home/f40000.bin
//   home/link-out → ../outside   home/secret-link → ../outside/secret.txt   home/docs-link → Documents
//   home/pipe (a FIFO)   home/sorting/{b/, A/, a, .hidden}   home/only-hidden/.x
class FSServiceTest : public ::testing::Test {
protected:
    FSServiceTest() {
        tmp_.write("home/Documents/a.txt", "alpha");
        tmp_.write("home/.profile", "hidden but readable");
        tmp_.write("home/empty.bin", "");
        tmp_.write("home/f16001.bin", pattern(16001));
        tmp_.write("home/f40000.bin", pattern(40000));
        tmp_.write("home2/other.txt", "neighbour");
        tmp_.write("outside/secret.txt", "secret");
        tmp_.link("home/link-out", tmp_.path() / "outside");
        tmp_.link("home/secret-link", tmp_.path() / "outside/secret.txt");
        tmp_.link("home/docs-link", "Documents");
        tmp_.fifo("home/pipe");
        tmp_.folder("home/sorting/b");
        tmp_.folder("home/sorting/A");
        tmp_.write("home/sorting/a", "1");
        tmp_.write("home/sorting/.hidden", "");
        tmp_.write("home/only-hidden/.x", "");
        service_ = makeService({});
        attach(1);
    }

    std::unique_ptr<FSService> makeService(std::function<ssize_t(int, char*, std::size_t)> readHook) {
        return std::make_unique<FSService>(FSService::Options{home(), std::move(readHook)}, clock_,
                                           io_.get_executor());
    }

    // A transport that refuses the next `refuse_` chunks and `refuseReplies_` replies, and tells of
    // room through onRoom_ only when the test says so.
    void attach(std::uint64_t generation) {
        service_->attachSession(
            generation,
            FSService::Replies{[this](const ControlMessage& m) {
                                   if (refuseReplies_ > 0) {
                                       --refuseReplies_;
                                       return false;
                                   }
                                   sent_.push_back(m);
                                   return true;
                               },
                               [this](const std::string& id, std::int64_t seq, std::string_view bytes) {
                                   ++chunkCalls_;
                                   if (refuse_ > 0) {
                                       --refuse_;
                                       return false;
                                   }
                                   chunks_.push_back({id, seq, std::string(bytes)});
                                   if (afterChunk_) afterChunk_();
                                   return true;
                               },
                               [this](std::function<void()> onRoom) { onRoom_ = std::move(onRoom); },
                               [this] { return maxMessageBytes_; }},
            [this] { return readChunkBytes_; });
    }

    fs::path home() const { return tmp_.path() / "home"; }

    void run() {
        io_.restart();
        io_.poll();
    }

    // The answer comes from the service's executor, never from the thread that delivered the request
    // (the one that carries the session's input too).
    ListResponse list(const std::string& path) {
        sent_.clear();
        service_->handle(1, ControlMessage::FsList{"L1", path});
        EXPECT_TRUE(sent_.empty()) << "answered on the delivering thread";
        run();
        EXPECT_EQ(sent_.size(), 1u);
        const auto* r = sent_.empty() ? nullptr : sent_.back().as<ListResponse>();
        return r ? *r : ListResponse{};
    }

    std::optional<ReadEnd> read(const std::string& path, std::optional<std::int64_t> offset = std::nullopt) {
        sent_.clear();
        chunks_.clear();
        service_->handle(1, ControlMessage::FsRead{"R1", path, offset});
        run();
        return lastEnd();
    }

    std::optional<ReadEnd> lastEnd() const {
        std::optional<ReadEnd> end;
        for (auto& m : sent_)
            if (auto* e = m.as<ReadEnd>()) {
                EXPECT_FALSE(end) << "more than one fsReadEnd";
                end = *e;
            }
        return end;
    }

    test::TempFolder tmp_;
    boost::asio::io_context io_;
    std::shared_ptr<VirtualClock> clock_ = std::make_shared<VirtualClock>();
    std::unique_ptr<FSService> service_;
    std::vector<ControlMessage> sent_;
    std::vector<Chunk> chunks_;
    int refuse_ = 0;
    int refuseReplies_ = 0;
    int chunkCalls_ = 0;
    std::function<void()> onRoom_;
    std::size_t maxMessageBytes_ = 262144;
    std::size_t readChunkBytes_ = 0;
    std::function<void()> afterChunk_;
};

TEST_F(FSServiceTest, ResolvesPathsInsideTheHomeFolderOnly) {
    const std::string h = home().string();
    struct Case {
        std::string request;
        std::optional<std::string> expected;  // nothing: refused as outside the home folder
    };
    const Case cases[] = {
        {"", h},
        {"  \t\n", h},
        {"~", h},
        {"~/", h},
        {"~/Documents", h + "/Documents"},
        {"Documents", h + "/Documents"},
        {" Documents/\n", h + "/Documents"},
        {h + "/Documents/./a.txt", h + "/Documents/a.txt"},
        {"docs-link", h + "/Documents"},            // a link that stays inside is followed
        {"missing/deeper", h + "/missing/deeper"},  // what does not exist is kept as written
        {"~other", h + "/~other"},                  // a tilde without slash is a relative name
        {"Documents/../.profile", h + "/.profile"},
        {"/etc", std::nullopt},
        {"/", std::nullopt},
        {"../", std::nullopt},
        {"~/../home2", std::nullopt},  // a sibling home folder
        {h + "2", std::nullopt},       // shares the home folder's name as a prefix
        {h + "2/other.txt", std::nullopt},
        {"Documents/../../outside", std::nullopt},
        {"link-out", std::nullopt},  // links inside that lead outside
        {"link-out/secret.txt", std::nullopt},
        {"secret-link", std::nullopt},
        {"link-out/../home/Documents", h + "/home/Documents"},  // ".." goes before links are resolved
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("request \"" + c.request + "\"");
        auto r = service_->resolvedPath(c.request);
        if (c.expected) {
            ASSERT_TRUE(r.ok()) << r.error().description();
            EXPECT_EQ(r->string(), *c.expected);
        } else {
            ASSERT_FALSE(r.ok()) << r->string();
            EXPECT_EQ(r.error().description().rfind("outside_home:", 0), 0u);
        }
    }
}

TEST_F(FSServiceTest, HomeGivenThroughALinkIsResolvedFirst) {
    tmp_.link("home-link", home());
    FSService service(FSService::Options{tmp_.path() / "home-link", {}}, clock_, io_.get_executor());
    EXPECT_EQ(service.canonicalHome(), home());
    EXPECT_EQ(service.resolvedPath("~/Documents")->string(), (home() / "Documents").string());
    EXPECT_TRUE(service.resolvedPath((home() / "Documents").string()).ok());
}

TEST_F(FSServiceTest, ListsFoldersFirstWithoutHiddenEntries) {
    auto r = list("~/sorting");
    EXPECT_EQ(r.requestId, "L1");
    EXPECT_EQ(r.path, (home() / "sorting").string());
    EXPECT_FALSE(r.error);
    std::vector<std::string> names;
    for (auto& e : r.entries) names.push_back(e.name);
    EXPECT_EQ(names, (std::vector<std::string>{"A", "b", "a"}));
    EXPECT_TRUE(r.entries[0].isDirectory);
    EXPECT_FALSE(r.entries[0].sizeBytes);
    EXPECT_EQ(r.entries[2].path, (home() / "sorting/a").string());
    EXPECT_EQ(r.entries[2].sizeBytes, 1);
    EXPECT_TRUE(r.entries[2].modifiedAt);

    auto hiddenOnly = list("only-hidden");
    EXPECT_TRUE(hiddenOnly.entries.empty());
    EXPECT_FALSE(hiddenOnly.error);
}

TEST_F(FSServiceTest, ListsALinkAsTheLinkItself) {
    auto r = list("~");
    ASSERT_FALSE(r.error);
    auto it = std::find_if(r.entries.begin(), r.entries.end(), [](auto& e) { return e.name == "link-out"; });
    ASSERT_NE(it, r.entries.end());
    EXPECT_FALSE(it->isDirectory);
    EXPECT_EQ(it->sizeBytes, static_cast<std::int64_t>((tmp_.path() / "outside").string().size()));
    EXPECT_EQ(std::count_if(r.entries.begin(), r.entries.end(), [](auto& e) { return e.name[0] == '.'; }), 0);
}

TEST_F(FSServiceTest, ListingFailuresAnswerWithAnError) {
    struct Case {
        std::string request;
        std::string path;   // expected "path" of the answer
        std::string error;  // expected code, or "*" for any free text
    };
    const Case cases[] = {
        {"/etc", home().string(), "outside_home"},
        {"~/../home2", home().string(), "outside_home"},
        {"link-out", home().string(), "outside_home"},
        {"empty.bin", (home() / "empty.bin").string(), "*"},
        {"missing", (home() / "missing").string(), "*"},
        {"pipe", (home() / "pipe").string(), "*"},  // answered at once, never waits on the FIFO
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        auto r = list(c.request);
        EXPECT_EQ(r.path, c.path);
        EXPECT_TRUE(r.entries.empty());
        ASSERT_TRUE(r.error);
        if (c.error == "*") {
            EXPECT_FALSE(r.error->empty());
            EXPECT_NE(*r.error, "permission_denied");
            EXPECT_NE(*r.error, "outside_home");
        } else {
            EXPECT_EQ(*r.error, c.error);
        }
    }
}

TEST_F(FSServiceTest, ReadsInNumberedChunksWithTheDigestFromTheStart) {
    const std::string f16001 = pattern(16001);
    const std::string f40000 = pattern(40000);
    struct Case {
        std::string path;
        std::optional<std::int64_t> offset;
        std::vector<std::pair<std::int64_t, std::size_t>> chunks;  // seq, size
        ReadEnd end;
    };
    const Case cases[] = {
        {"empty.bin", std::nullopt, {}, {"R1", 0, std::nullopt, base64Digest(sha256(""))}},
        {"f16001.bin",
         std::nullopt,
         {{0, 16000}, {1, 1}},
         {"R1", 16001, std::nullopt, base64Digest(sha256(f16001))}},
        {"f16001.bin", 0, {{0, 16000}, {1, 1}}, {"R1", 16001, std::nullopt, base64Digest(sha256(f16001))}},
        {"f16001.bin", -5, {{0, 16000}, {1, 1}}, {"R1", 16001, std::nullopt, base64Digest(sha256(f16001))}},
        {"f40000.bin", 32000, {{2, 8000}}, {"R1", 40000, std::nullopt, std::nullopt}},
        {"f40000.bin", 20000, {{1, 16000}, {2, 4000}}, {"R1", 40000, std::nullopt, std::nullopt}},
        {"f40000.bin", 90000, {}, {"R1", 40000, std::nullopt, std::nullopt}},  // past the end
        {".profile",
         std::nullopt,
         {{0, 19}},
         {"R1", 19, std::nullopt, base64Digest(sha256("hidden but readable"))}},
        {"docs-link/a.txt", std::nullopt, {{0, 5}}, {"R1", 5, std::nullopt, base64Digest(sha256("alpha"))}},
        {"/etc/hostname", std::nullopt, {}, {"R1", 0, "outside_home", std::nullopt}},
        {"secret-link", std::nullopt, {}, {"R1", 0, "outside_home", std::nullopt}},
        {"~/../home2/other.txt", std::nullopt, {}, {"R1", 0, "outside_home", std::nullopt}},
        {"pipe", std::nullopt, {}, {"R1", 0, "open_failed", std::nullopt}},  // never blocks on the FIFO
        {"Documents", std::nullopt, {}, {"R1", 0, "open_failed", std::nullopt}},
        {"missing.bin", std::nullopt, {}, {"R1", 0, "open_failed", std::nullopt}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + " offset " + (c.offset ? std::to_string(*c.offset) : "none"));
        auto end = read(c.path, c.offset);
        ASSERT_TRUE(end);
        EXPECT_EQ(*end, c.end);
        ASSERT_EQ(chunks_.size(), c.chunks.size());
        std::string joined;
        for (std::size_t i = 0; i < chunks_.size(); ++i) {
            EXPECT_EQ(chunks_[i].requestId, "R1");
            EXPECT_EQ(chunks_[i].seq, c.chunks[i].first);
            EXPECT_EQ(chunks_[i].bytes.size(), c.chunks[i].second);
            joined += chunks_[i].bytes;
        }
        if (!c.end.error) {
            const std::string whole = test::TempFolder::read(home() / c.path);
            const auto from = static_cast<std::size_t>(std::max<std::int64_t>(0, c.offset.value_or(0)));
            EXPECT_EQ(joined, whole.substr(std::min(whole.size(), from)));
        }
    }
    EXPECT_EQ(service_->activeReads(), 0u);
}

// A peer that reads larger chunks gets them, numbered in chunks of that size so that a read
// resumed where whole chunks end goes on with the numbering; the size stays within bounds.
TEST_F(FSServiceTest, ReadsInTheChunksThePeerTakes) {
    const std::string f40000 = pattern(40000);
    struct Case {
        std::size_t peerChunk;
        std::optional<std::int64_t> offset;
        std::vector<std::pair<std::int64_t, std::size_t>> chunks;  // seq, size
        std::size_t peerMessage = 262144;
    };
    const Case cases[] = {
        {32000, std::nullopt, {{0, 32000}, {1, 8000}}},
        {32000, 32000, {{1, 8000}}},
        {20000, 20000, {{1, 20000}}},
        {100, std::nullopt, {{0, 16000}, {1, 16000}, {2, 8000}}},  // never below the smallest
        {std::size_t{1} << 30, std::nullopt, {{0, 40000}}},        // nor above the largest
        // The frame around a chunk, its request id included, fits the peer's largest message.
        {32000, std::nullopt, {{0, 30000 - 76}, {1, 10000 + 76}}, 30000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.peerChunk) + " offset " + std::to_string(c.offset.value_or(0)));
        readChunkBytes_ = c.peerChunk;
        maxMessageBytes_ = c.peerMessage;
        auto end = read("f40000.bin", c.offset);
        ASSERT_TRUE(end);
        EXPECT_FALSE(end->error);
        ASSERT_EQ(chunks_.size(), c.chunks.size());
        std::string joined;
        for (std::size_t i = 0; i < chunks_.size(); ++i) {
            EXPECT_EQ(std::pair(chunks_[i].seq, chunks_[i].bytes.size()), c.chunks[i]);
            joined += chunks_[i].bytes;
        }
        EXPECT_EQ(joined, f40000.substr(static_cast<std::size_t>(c.offset.value_or(0))));
    }
    const std::string big = pattern(FSService::maxChunkBytes + 1);
    tmp_.write("home/big.bin", big);
    readChunkBytes_ = std::size_t{1} << 30;
    maxMessageBytes_ = std::size_t{1} << 30;
    ASSERT_TRUE(read("big.bin"));
    ASSERT_EQ(chunks_.size(), 2u);
    EXPECT_EQ(chunks_[0].bytes.size(), FSService::maxChunkBytes);
}

// A file cut short while it is read is not a whole file: its end says so, with the size announced.
TEST_F(FSServiceTest, AFileCutShortWhileReadEndsWithAnError) {
    const fs::path file = home() / "f40000.bin";
    afterChunk_ = [&] {
        if (chunks_.size() == 1) fs::resize_file(file, 20000);
    };
    auto end = read("f40000.bin");
    ASSERT_TRUE(end);
    EXPECT_EQ(*end, (ReadEnd{"R1", 40000, "read_failed", std::nullopt}));
    ASSERT_EQ(chunks_.size(), 2u);
    EXPECT_EQ(chunks_[1].bytes.size(), 4000u);
    EXPECT_EQ(service_->activeReads(), 0u);
}

TEST_F(FSServiceTest, WithoutAChunkSenderChunksGoOutAsJson) {
    service_->attachSession(2, FSService::Replies{[this](const ControlMessage& m) {
                                                      sent_.push_back(m);
                                                      return true;
                                                  },
                                                  {},
                                                  {},
                                                  {}});
    service_->handle(2, ControlMessage::FsRead{"R2", "f16001.bin", std::nullopt});
    run();
    ASSERT_EQ(sent_.size(), 3u);
    EXPECT_EQ(*sent_[0].as<ControlMessage::FsReadChunk>(),
              (ControlMessage::FsReadChunk{"R2", 0, base64Encode(pattern(16000))}));
    EXPECT_EQ(*sent_[1].as<ControlMessage::FsReadChunk>(),
              (ControlMessage::FsReadChunk{"R2", 1, base64Encode(pattern(16001).substr(16000))}));
    EXPECT_EQ(sent_[2].as<ReadEnd>()->sha256Base64, base64Digest(sha256(pattern(16001))));
}

TEST_F(FSServiceTest, AReadErrorIsReportedNotTakenForTheEnd) {
    int calls = 0;
    service_ = makeService([&calls](int fd, char* buffer, std::size_t count) -> ssize_t {
        if (++calls == 1) return ::read(fd, buffer, count);
        errno = EIO;
        return -1;
    });
    attach(1);
    auto end = read("f40000.bin");
    ASSERT_TRUE(end);
    EXPECT_EQ(*end, (ReadEnd{"R1", 40000, "read_failed", std::nullopt}));
    ASSERT_EQ(chunks_.size(), 1u);
}

TEST_F(FSServiceTest, ARefusedChunkIsOfferedAgainUntilTheStallLimit) {
    // Refused on the first try and on all 900 retries: one "send_stalled", nothing after it.
    refuse_ = 1 + FSService::stallRetries;
    service_->handle(1, ControlMessage::FsRead{"R1", "f40000.bin", std::nullopt});
    run();
    EXPECT_FALSE(lastEnd());
    clock_->advance(FSService::stallRetryInterval * (FSService::stallRetries - 1), io_);
    EXPECT_FALSE(lastEnd());
    clock_->advance(FSService::stallRetryInterval, io_);
    EXPECT_EQ(chunkCalls_, 1 + FSService::stallRetries);
    EXPECT_EQ(lastEnd(), (ReadEnd{"R1", 40000, "send_stalled", std::nullopt}));
    EXPECT_TRUE(chunks_.empty());
    EXPECT_EQ(service_->activeReads(), 0u);

    // Accepted on the 900th retry: the read goes on to the end with its digest.
    sent_.clear();
    chunkCalls_ = 0;
    refuse_ = FSService::stallRetries;
    service_->handle(1, ControlMessage::FsRead{"R1", "f40000.bin", std::nullopt});
    run();
    clock_->advance(FSService::stallRetryInterval * FSService::stallRetries, io_);
    EXPECT_EQ(lastEnd(), (ReadEnd{"R1", 40000, std::nullopt, base64Digest(sha256(pattern(40000)))}));
    EXPECT_EQ(chunks_.size(), 3u);
}

TEST_F(FSServiceTest, ReadsBeyondTheLimitAreRefusedAtOnce) {
    // Every read is held by the refusing transport, so each keeps its file open.
    refuse_ = 1 << 30;
    for (std::size_t i = 0; i < FSService::maxConcurrentReads + 3; ++i)
        service_->handle(1, ControlMessage::FsRead{"R" + std::to_string(i), "f40000.bin", std::nullopt});
    run();
    EXPECT_EQ(service_->activeReads(), FSService::maxConcurrentReads);
    std::vector<std::string> refused;
    for (auto& m : sent_)
        if (auto* e = m.as<ReadEnd>()) {
            EXPECT_EQ(e->error, "open_failed");
            refused.push_back(e->requestId);
        }
    EXPECT_EQ(refused.size(), 3u);
    // Once the held reads give up, new reads run again.
    clock_->advance(FSService::stallRetryInterval * (FSService::stallRetries + 1), io_);
    EXPECT_EQ(service_->activeReads(), 0u);
    refuse_ = 0;
    EXPECT_EQ(read("f16001.bin")->error, std::nullopt);
}

// Reads share the transport one chunk each in turn, and resume as soon as the transport says it
// has room (no waiting for the retry interval).
TEST_F(FSServiceTest, ReadsTakeTurnsAndGoOnWhenTheTransportHasRoom) {
    refuse_ = 1'000'000;  // the channel is full when the reads begin
    for (const char* id : {"R1", "R2", "R3"})
        service_->handle(1, ControlMessage::FsRead{id, "f40000.bin", std::nullopt});
    run();
    EXPECT_TRUE(chunks_.empty());
    refuse_ = 0;
    ASSERT_TRUE(onRoom_);
    onRoom_();
    run();
    std::vector<std::string> order;
    for (const auto& c : chunks_) order.push_back(c.requestId + ":" + std::to_string(c.seq));
    EXPECT_EQ(order, (std::vector<std::string>{"R1:0", "R2:0", "R3:0", "R1:1", "R2:1", "R3:1", "R1:2", "R2:2",
                                               "R3:2"}));
    std::vector<std::string> ends;
    for (const auto& m : sent_)
        if (const auto* end = m.as<ReadEnd>()) {
            EXPECT_EQ(end->sha256Base64, base64Digest(sha256(pattern(40000))));
            ends.push_back(end->requestId);
        }
    EXPECT_EQ(ends, (std::vector<std::string>{"R1", "R2", "R3"}));
}

// Replies are never dropped: one the transport refuses is sent when it can be, in order, and ahead
// of the chunks that wait.
TEST_F(FSServiceTest, RefusedRepliesAreSentLaterInOrderAheadOfChunks) {
    refuseReplies_ = 3;
    service_->handle(1, ControlMessage::FsRead{"R1", "f16001.bin", std::nullopt});
    service_->handle(1, ControlMessage::FsRead{"R2", "missing.bin", std::nullopt});
    service_->handle(1, ControlMessage::FsList{"L1", "sorting"});
    run();
    // Reads asked for together start together: R2's failure and the listing, which came before
    // R1's first turn, go ahead of its chunks.
    EXPECT_TRUE(sent_.empty());
    EXPECT_TRUE(chunks_.empty());
    clock_->advance(FSService::stallRetryInterval * 3, io_);
    ASSERT_EQ(sent_.size(), 3u);
    EXPECT_EQ(sent_[0].as<ReadEnd>()->error, "open_failed");
    EXPECT_EQ(sent_[1].as<ListResponse>()->entries.size(), 3u);
    EXPECT_EQ(sent_[2].as<ReadEnd>()->requestId, "R1");
    EXPECT_FALSE(sent_[2].as<ReadEnd>()->error);
    EXPECT_EQ(chunks_.size(), 2u);

    // A listing asked for while a read waits for room goes out ahead of the read's chunks.
    sent_.clear();
    chunks_.clear();
    refuse_ = 1'000'000;
    service_->handle(1, ControlMessage::FsRead{"R3", "f40000.bin", std::nullopt});
    run();
    service_->handle(1, ControlMessage::FsList{"L2", "sorting"});
    run();
    ASSERT_EQ(sent_.size(), 1u);
    EXPECT_TRUE(sent_[0].as<ListResponse>());
    EXPECT_TRUE(chunks_.empty());
    refuse_ = 0;
    clock_->advance(FSService::stallRetryInterval, io_);
    EXPECT_EQ(chunks_.size(), 3u);
    EXPECT_EQ(lastEnd()->requestId, "R3");
}

// A folder too large for one message: its first entries, as many as fit, and how many are left out.
// Entries side by side encode to different lengths (their own names and times), so "no room for one
// more" is checked with the entry the host left out first, at every limit over a span of entries.
TEST_F(FSServiceTest, AListingTooLargeForOneMessageShowsWhatFitsAndSaysHowManyAreLeftOut) {
    constexpr int kEntries = 300;
    constexpr std::size_t kTotal = kEntries + 1;
    for (int i = 0; i < kEntries; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "entry-%03d", i);
        const auto file = tmp_.write(std::string("home/crowded/") + name, "x");
        // Every other entry changed on a whole second, the rest a fraction after one.
        const timespec changed{1700000000 + i, i % 2 ? 0 : 123456789};
        const timespec times[2] = {changed, changed};
        ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    }
    tmp_.folder("home/crowded/zz-folder");
    // The whole folder, as one message takes it: the folder ahead of the files, in name order.
    const auto whole = list("crowded");
    ASSERT_EQ(whole.entries.size(), kTotal);
    EXPECT_FALSE(whole.error);
    EXPECT_EQ(whole.entries[0].name, "zz-folder");
    for (std::size_t i = 1; i < kTotal; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "entry-%03zu", i - 1);
        EXPECT_EQ(whole.entries[i].name, name);
    }
    const auto errorFor = [](std::size_t shown) -> std::optional<std::string> {
        if (shown == kTotal) return std::nullopt;
        return "listing_truncated: " + std::to_string(kTotal - shown) + " of " + std::to_string(kTotal) +
               " entries not listed (too many for one message)";
    };
    std::vector<std::size_t> limits = {600, 20011, 65536};
    for (std::size_t limit = 5000; limit < 5300; ++limit) limits.push_back(limit);
    for (const std::size_t limit : limits) {
        SCOPED_TRACE("limit " + std::to_string(limit));
        maxMessageBytes_ = limit;
        const auto answer = list("crowded");
        const auto encoded = ControlWireCodec::encodeControl(ControlMessage(answer));
        ASSERT_TRUE(encoded.ok());
        EXPECT_LE(encoded->size(), limit);
        // The entries that sort first, and what the rest are.
        ASSERT_FALSE(answer.entries.empty());
        ASSERT_LE(answer.entries.size(), kTotal);
        EXPECT_TRUE(std::equal(answer.entries.begin(), answer.entries.end(), whole.entries.begin()));
        EXPECT_EQ(answer.error, errorFor(answer.entries.size()));
        if (answer.entries.size() == kTotal) continue;
        // No room for the entry it left out first, with the error as it would then read.
        auto oneMore = answer;
        oneMore.entries.push_back(whole.entries[answer.entries.size()]);
        oneMore.error = errorFor(oneMore.entries.size());
        EXPECT_GT(ControlWireCodec::encodeControl(ControlMessage(oneMore))->size(), limit)
            << oneMore.entries.back().name << " would have fit";
    }
    // A peer that takes more than the listing's ceiling still gets no more than the ceiling.
    maxMessageBytes_ = 1 << 30;
    for (int i = 0; i < 3000; ++i)
        tmp_.write("home/huge/a-name-long-enough-to-fill-a-message-" + std::to_string(i), "");
    const auto huge = list("huge");
    EXPECT_LE(ControlWireCodec::encodeControl(ControlMessage(huge))->size(), FSService::maxListResponseBytes);
    EXPECT_TRUE(huge.error);
}

// A name that is not UTF-8 cannot cross the wire as it is: listed, it would come back changed
// (U+FFFD in place of its bytes) and name no file. Such entries are left out and counted, the way a
// listing too long for one message says what it left out; every entry listed reads back.
TEST_F(FSServiceTest, NamesThatAreNotUtf8AreLeftOutAndCounted) {
    tmp_.write("home/mixed/caf\xE9.txt", "latin-1 name");
    tmp_.folder("home/mixed/d\xFF\xFE");
    tmp_.write("home/mixed/caf\xC3\xA9.txt", "utf-8 name");
    tmp_.write("home/mixed/plain.txt", "plain");
    tmp_.write("home/mixed/.hidden\xE9", "");

    auto r = list("mixed");
    std::vector<std::string> names;
    for (auto& e : r.entries) names.push_back(e.name);
    EXPECT_EQ(names, (std::vector<std::string>{"caf\xC3\xA9.txt", "plain.txt"}));
    EXPECT_EQ(r.error, "listing_truncated: 2 of 4 entries not listed (names that are not UTF-8)");
    for (auto& e : r.entries) {
        SCOPED_TRACE(e.name);
        const auto end = read(e.path);
        ASSERT_TRUE(end);
        EXPECT_FALSE(end->error);
    }

    // Both reasons at once: the count of each.
    for (int i = 0; i < 40; ++i) tmp_.write("home/mixed/entry-" + std::to_string(100 + i), "x");
    maxMessageBytes_ = 2000;
    r = list("mixed");
    ASSERT_FALSE(r.entries.empty());
    EXPECT_EQ(r.error, "listing_truncated: " + std::to_string(44 - r.entries.size()) +
                           " of 44 entries not listed (2 with names that are not UTF-8, " +
                           std::to_string(42 - r.entries.size()) + " too many for one message)");
}

// Folders first, then names as people read them in the locale: letter case apart, accents after
// the plain letter, digits one by one; names that compare equal keep the folder's own order. The
// order is the locale's: Swedish has Ä as a letter of its own after Z.
TEST_F(FSServiceTest, ListsInTheLocalesOrderLetterCaseApart) {
    const std::vector<std::string> files = {"Zebra",   "zulu",   "\u00c4pfel", "apple", "\u00c9clair",
                                            "eclair",  "file10", "File2",      "file9", "10 songs",
                                            "2 songs", "_notes", "README",     "readme"};
    for (const auto& name : files) tmp_.write("home/order/" + name, "");
    tmp_.folder("home/order/Music");
    tmp_.folder("home/order/\u00e9t\u00e9");
    tmp_.folder("home/order/album");
    // README and readme compare equal: they keep the order in which the folder is read.
    std::vector<std::string> readOrder;
    for (const auto& item : std::filesystem::directory_iterator(home() / "order")) {
        const auto name = item.path().filename().string();
        if (name == "README" || name == "readme") readOrder.push_back(name);
    }
    const struct {
        const char* locale;
        std::vector<std::string> expected;
    } cases[] = {
        {"en_US",
         {"album", "\u00e9t\u00e9", "Music", "_notes", "10 songs", "2 songs", "\u00c4pfel", "apple", "eclair",
          "\u00c9clair", "file10", "File2", "file9", readOrder[0], readOrder[1], "Zebra", "zulu"}},
        {"sv_SE",
         {"album", "\u00e9t\u00e9", "Music", "_notes", "10 songs", "2 songs", "apple", "eclair",
          "\u00c9clair", "file10", "File2", "file9", readOrder[0], readOrder[1], "Zebra", "zulu",
          "\u00c4pfel"}},
    };
    const icu::Locale before = icu::Locale::getDefault();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locale);
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(icu::Locale(c.locale), status);
        ASSERT_TRUE(U_SUCCESS(status));
        std::vector<std::string> names;
        for (const auto& e : list("order").entries) names.push_back(e.name);
        EXPECT_EQ(names, c.expected);
    }
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(before, status);
}

TEST_F(FSServiceTest, ReadsBelongToTheirSession) {
    // A message of a session that is not attached is ignored.
    service_->handle(7, ControlMessage::FsList{"L", "~"});
    service_->handle(7, ControlMessage::FsRead{"R", "f40000.bin", std::nullopt});
    run();
    EXPECT_TRUE(sent_.empty());
    EXPECT_TRUE(chunks_.empty());

    // Ending the session stops its stalled read: no more chunks, no end, no read left running.
    refuse_ = 1'000'000;
    service_->handle(1, ControlMessage::FsRead{"R1", "f40000.bin", std::nullopt});
    run();
    EXPECT_EQ(service_->activeReads(), 1u);
    service_->detachSession(2);  // another generation: no effect
    clock_->advance(FSService::stallRetryInterval * 10, io_);
    EXPECT_EQ(service_->activeReads(), 1u);
    const int calls = chunkCalls_;
    service_->detachSession(1);
    clock_->advance(FSService::stallRetryInterval * 10, io_);
    run();
    EXPECT_EQ(service_->activeReads(), 0u);
    EXPECT_EQ(chunkCalls_, calls);
    EXPECT_TRUE(sent_.empty());
    service_->handle(1, ControlMessage::FsList{"L", "~"});
    EXPECT_TRUE(sent_.empty());
}

TEST_F(FSServiceTest, ReadsPastFourGibibytesOfALargeFile) {
    constexpr std::int64_t size = 5LL << 30;  // sparse: takes no room
    {
        const auto p = home() / "large.bin";
        const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, size - 10), 0);
        ASSERT_EQ(::pwrite(fd, "0123456789", 10, size - 10), 10);
        ::close(fd);
    }
    const std::int64_t offset = size - 10;
    auto end = read("large.bin", offset);
    EXPECT_EQ(end, (ReadEnd{"R1", size, std::nullopt, std::nullopt}));
    ASSERT_EQ(chunks_.size(), 1u);
    EXPECT_EQ(chunks_[0].seq, offset / 16000);
    EXPECT_EQ(chunks_[0].bytes, "0123456789");
}

TEST(FSServiceFraming, FramedSenderOffersABinaryFrameAndItsJsonTwin) {
    std::optional<std::string> binary;
    std::optional<ControlMessage> fallback;
    auto send =
        FSService::framedChunkSender([&](const FSService::BuildFrame& b, const FSService::BuildFallback& f) {
            binary = b();
            fallback = f();
            return false;
        });
    EXPECT_FALSE(send("R9", 4, std::string_view("\0\1raw", 5)));
    ASSERT_TRUE(binary);
    auto decoded = ControlWireCodec::decode(std::string_view(*binary));
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(*decoded->as<ControlWireEvent::FsReadChunk>(),
              (ControlWireEvent::FsReadChunk{"R9", 4, std::string("\0\1raw", 5)}));
    EXPECT_EQ(fallback,
              ControlMessage(ControlMessage::FsReadChunk{"R9", 4, base64Encode(std::string("\0\1raw", 5))}));
}

}  // namespace
}  // namespace zorv
