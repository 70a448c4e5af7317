#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>
#include <fstream>

#include "Platform/Crypto.hpp"
#include "Platform/Encoding.hpp"
#include "Zorv_Host/Services/FileReceiver.hpp"
#include "Zorv_Host/unit/TempFolder.hpp"

namespace zorv {
namespace {

namespace fs = std::filesystem;
using Received = ControlMessage::FileReceived;
using Start = ControlMessage::FileStart;

std::string payloadPattern(std::size_t size, char base = 'a') {
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>(base + (i * 13 + i / 97) % 26);
    return s;
}

class FileReceiverTest : public ::testing::Test {
public:
    fs::path base() const { return tmp_.path() / "Downloads" / "Zorv"; }

    // Nothing when the transfer started; its refusal, to be answered at once, when not.
    std::optional<Received> start(const std::string& id, const std::string& name, std::int64_t size,
                                  std::int64_t resumeOffset = 0, std::uint64_t session = 1) {
        return receiver_->begin(session, Start{id, name, size, "application/octet-stream", resumeOffset});
    }
    // Sends bytes in 16000-byte binary chunks numbered from firstSeq.
    void send(const std::string& id, std::string_view bytes, std::int64_t firstSeq = 0,
              std::uint64_t session = 1) {
        for (std::size_t at = 0; at < bytes.size(); at += 16000)
            receiver_->chunk(session, id, firstSeq++, bytes.substr(at, 16000));
    }
    Received end(const std::string& id, std::optional<std::string> sha = std::nullopt,
                 std::uint64_t session = 1) {
        return receiver_->end(session, ControlMessage::FileEnd{id, std::move(sha)});
    }
    Received saved(const std::string& id, const std::string& name, std::int64_t bytes) const {
        return Received{id, name, bytes, (base() / name).string(), std::nullopt};
    }
    Received failed(const std::string& id, const std::string& name, std::int64_t bytes,
                    const std::string& code) const {
        return Received{id, name, bytes, std::nullopt, code};
    }
    std::set<std::string> files() const { return test::TempFolder::names(base()); }

    test::TempFolder tmp_;
    boost::asio::io_context io_;  // outlives the clock's sleepers
    std::shared_ptr<VirtualClock> clock_ = std::make_shared<VirtualClock>();
    std::unique_ptr<FileReceiver> receiver_ = std::make_unique<FileReceiver>(
        FileReceiver::Folders{tmp_.path() / "Downloads", tmp_.path()}, clock_, io_.get_executor());
};

TEST_F(FileReceiverTest, ChecksOrderSizeAndDigestAndLeavesNothingOnFailure) {
    const std::string data = payloadPattern(40000);
    struct Case {
        std::string label;
        std::function<void(FileReceiverTest&)> chunks;  // after fileStart "t" of 40000 bytes
        std::optional<std::string> sha;
        std::int64_t bytes;
        std::optional<std::string> error;  // nothing: saved
    };
    const std::string a = data.substr(0, 16000), b = data.substr(16000, 16000), c = data.substr(32000);
    auto chunk = [](std::int64_t seq, std::string bytes) {
        return [seq, bytes](FileReceiverTest& t) { t.receiver_->chunk(1, "t", seq, bytes); };
    };
    auto all = [](std::vector<std::function<void(FileReceiverTest&)>> steps) {
        return [steps](FileReceiverTest& t) {
            for (auto& s : steps) s(t);
        };
    };
    const Case cases[] = {
        {"whole, no digest", all({chunk(0, a), chunk(1, b), chunk(2, c)}), std::nullopt, 40000, std::nullopt},
        {"whole, right digest", all({chunk(0, a), chunk(1, b), chunk(2, c)}), base64Digest(sha256(data)), 40000,
         std::nullopt},
        {"wrong digest", all({chunk(0, a), chunk(1, b), chunk(2, c)}), base64Digest(sha256("other")), 40000,
         "hash_mismatch"},
        {"gap 0,1,3", all({chunk(0, a), chunk(1, b), chunk(3, c), chunk(2, c)}), std::nullopt, 32000,
         "out_of_order_chunk"},
        {"repeat 0,1,1", all({chunk(0, a), chunk(1, b), chunk(1, b)}), std::nullopt, 32000,
         "out_of_order_chunk"},
        {"first chunk not 0", all({chunk(1, a)}), std::nullopt, 0, "out_of_order_chunk"},
        {"short", all({chunk(0, a), chunk(1, b)}), std::nullopt, 32000, "size_mismatch"},
        {"past the size", all({chunk(0, a), chunk(1, b), chunk(2, c + "x")}), std::nullopt, 32000,
         "size_mismatch"},
        {"bad base64",
         [](FileReceiverTest& t) {
             t.receiver_->chunk(1, ControlMessage::FileChunk{"t", 0, "%%%"});
         },
         std::nullopt, 0, "bad_base64"},
        {"json chunks",
         all({[&](FileReceiverTest& t) {
                  t.receiver_->chunk(1, ControlMessage::FileChunk{"t", 0, base64Encode(a)});
              },
              chunk(1, b), chunk(2, c)}),
         base64Digest(sha256(data)), 40000, std::nullopt},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.label);
        start("t", "report.pdf", 40000);
        // While in flight: the claimed (empty) name and a hidden temporary file.
        EXPECT_EQ(files().size(), 2u);
        EXPECT_EQ(fs::file_size(base() / "report.pdf"), 0u);
        k.chunks(*this);
        const Received r = end("t", k.sha);
        if (k.error) {
            EXPECT_EQ(r, failed("t", "report.pdf", k.bytes, *k.error));
            EXPECT_TRUE(files().empty());
        } else {
            EXPECT_EQ(r, saved("t", "report.pdf", 40000));
            EXPECT_EQ(files(), std::set<std::string>{"report.pdf"});
            EXPECT_EQ(test::TempFolder::read(base() / "report.pdf"), data);
            fs::remove(base() / "report.pdf");
        }
        EXPECT_EQ(end("t"), failed("t", "", 0, "missing_transfer"));  // ended once
    }
    EXPECT_EQ(receiver_->inflightCount(), 0u);
}

TEST_F(FileReceiverTest, EmptyFileAndRefusedStarts) {
    start("e", "empty.txt", 0);
    EXPECT_EQ(end("e", base64Digest(sha256(""))), saved("e", "empty.txt", 0));
    EXPECT_EQ(fs::file_size(base() / "empty.txt"), 0u);

    struct Case {
        std::int64_t size;
        std::int64_t resumeOffset;
    };
    for (const auto& c : {Case{-1, 0}, Case{100, -1}, Case{100, -16000}, Case{100, 101}, Case{100, 50}}) {
        SCOPED_TRACE(std::to_string(c.size) + " from " + std::to_string(c.resumeOffset));
        EXPECT_EQ(start("r", "refused.bin", c.size, c.resumeOffset), failed("r", "", 0, "missing_transfer"));
        send("r", "abc");
        EXPECT_EQ(end("r"), failed("r", "", 0, "missing_transfer"));
        EXPECT_EQ(files(), std::set<std::string>{"empty.txt"});
    }
}

TEST_F(FileReceiverTest, NamesAreCleanedAndNeverReused) {
    struct Case {
        std::string announced;
        std::string saved;
    };
    const Case cases[] = {
        {"../../etc/passwd", "passwd"},
        {"a:b", "a_b"},
        {"a/b:c", "b_c"},
        {"   ", "Untitled"},
        {".", "Untitled (1)"},
        {"..", "Untitled (2)"},
        {"tab\there", "tab_here"},
        {".bashrc", ".bashrc"},  // hidden, but inside the download folder like any other
        {std::string(200, 'x'), std::string(180, 'x')},
        {"report.pdf", "report.pdf"},
        {"report.pdf", "report (1).pdf"},
        {"report.pdf", "report (2).pdf"},
        {"notes", "notes"},
        {"notes", "notes (1)"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.announced);
        const std::string id = "n" + std::to_string(n++);
        start(id, c.announced, 1);
        send(id, "z");
        EXPECT_EQ(end(id), saved(id, c.saved, 1));
    }
    // A name longer than the file system allows keeps its extension and whole characters.
    std::string wide;
    for (int i = 0; i < 170; ++i) wide += "\xC3\xA9";  // é, two bytes each
    start("w", wide + ".txt", 1);
    send("w", "z");
    const Received r = end("w");
    ASSERT_FALSE(r.error);
    EXPECT_LE(r.name.size(), 255u);
    EXPECT_EQ(r.name.substr(r.name.size() - 6), "\xC3\xA9.txt");
    // Its numbered form keeps the number whole.
    start("w2", wide + ".txt", 1);
    send("w2", "z");
    const Received numbered = end("w2");
    ASSERT_FALSE(numbered.error);
    EXPECT_LE(numbered.name.size(), 255u);
    EXPECT_EQ(numbered.name.substr(numbered.name.size() - 10), "\xC3\xA9 (1).txt");
}

// Thousands of files of one name: the next one is named from what the receiver remembers (or one
// look at the folder), never by trying every number in turn.
TEST_F(FileReceiverTest, ManyFilesOfOneNameAreNumberedOnFromTheHighest) {
    fs::create_directories(base());
    for (int n : {1, 2, 7, 2999}) std::ofstream(base() / ("report (" + std::to_string(n) + ").pdf")) << "old";
    std::ofstream(base() / "report.pdf") << "old";
    std::ofstream(base() / "report (x).pdf") << "not a number";
    for (const char* expected : {"report (3000).pdf", "report (3001).pdf"}) {
        SCOPED_TRACE(expected);
        const std::string id = expected;
        start(id, "report.pdf", 1);
        send(id, "z");
        EXPECT_EQ(end(id), saved(id, expected, 1));
    }
    // Files that appear behind the receiver's back are stepped over.
    std::ofstream(base() / "report (3002).pdf") << "someone else's";
    std::ofstream(base() / "report (3003).pdf") << "someone else's";
    start("late", "report.pdf", 1);
    send("late", "z");
    EXPECT_EQ(end("late"), saved("late", "report (3004).pdf", 1));
    // A free plain name is still taken first.
    fs::remove(base() / "report.pdf");
    start("plain", "report.pdf", 1);
    send("plain", "z");
    EXPECT_EQ(end("plain"), saved("plain", "report.pdf", 1));
}

TEST_F(FileReceiverTest, ASessionHoldsABoundedNumberOfUploads) {
    const auto cap = static_cast<int>(FileReceiver::maxTransfersPerSession);
    for (int i = 0; i < cap; ++i) EXPECT_EQ(start("u" + std::to_string(i), "held.bin", 10), std::nullopt);
    EXPECT_EQ(receiver_->inflightCount(), FileReceiver::maxTransfersPerSession);
    const auto heldFiles = files().size();
    // One more is refused without a file, at once and again at its end.
    EXPECT_EQ(start("over", "over.bin", 1), failed("over", "", 0, "missing_transfer"));
    send("over", "z");
    EXPECT_EQ(end("over"), failed("over", "", 0, "missing_transfer"));
    EXPECT_EQ(files().size(), heldFiles);
    // A restart of one in flight still goes, and so does another session's upload.
    start("u0", "held.bin", 1);
    send("u0", "z");
    EXPECT_EQ(end("u0").error, std::nullopt);
    start("other", "other.bin", 1, 0, 2);
    send("other", "z", 0, 2);
    EXPECT_EQ(end("other", std::nullopt, 2), saved("other", "other.bin", 1));
    // The place u0 left is free again.
    start("next", "next.bin", 1);
    send("next", "z");
    EXPECT_EQ(end("next"), saved("next", "next.bin", 1));
}

TEST_F(FileReceiverTest, APlantedLinkIsNeverFollowed) {
    tmp_.write("outside/target.txt", "keep");
    fs::create_directories(base());
    tmp_.link("Downloads/Zorv/planted.txt", tmp_.path() / "outside/target.txt");
    start("p", "planted.txt", 3);
    send("p", "new");
    EXPECT_EQ(end("p"), saved("p", "planted (1).txt", 3));
    EXPECT_EQ(test::TempFolder::read(tmp_.path() / "outside/target.txt"), "keep");
    EXPECT_TRUE(fs::is_symlink(base() / "planted.txt"));
}

TEST_F(FileReceiverTest, ARestartReplacesTheFirstAttemptUnderTheNextName) {
    start("x", "x.txt", 6);
    send("x", "abc");
    start("x", "x.txt", 6);  // the first attempt's name is still taken while the new one is chosen
    send("x", "abcdef");
    EXPECT_EQ(end("x"), saved("x", "x (1).txt", 6));
    EXPECT_EQ(files(), std::set<std::string>{"x (1).txt"});
}

TEST_F(FileReceiverTest, AResumeContinuesOnlyTheMatchingPartialFile) {
    const std::string data = payloadPattern(40000);
    struct Case {
        std::string label;
        std::size_t partial;  // bytes sent before the second fileStart
        std::int64_t resumeOffset;
        std::uint64_t resumeSession;
        std::string shaOf;  // "whole", "rest" or "" (no digest)
        std::optional<std::string> error;
    };
    const Case cases[] = {
        {"at 32000, whole-file digest", 32000, 32000, 1, "whole", std::nullopt},
        {"at 32000, digest of the resumed bytes", 32000, 32000, 1, "rest", std::nullopt},
        {"at 32000, no digest", 32000, 32000, 1, "", std::nullopt},
        {"at 10000 (seq restarts at 0)", 10000, 10000, 1, "whole", std::nullopt},
        {"offset shorter than the partial file", 32000, 16000, 1, "whole", "missing_transfer"},
        {"offset longer than the partial file", 16000, 32000, 1, "whole", "missing_transfer"},
        {"no partial file at all", 0, 32000, 1, "whole", "missing_transfer"},
        {"another session's transfer", 32000, 32000, 2, "whole", "missing_transfer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        if (c.partial > 0) {
            start("u", "movie.mp4", 40000);
            if (c.partial == 10000)
                receiver_->chunk(1, "u", 0, data.substr(0, 10000));
            else
                send("u", std::string_view(data).substr(0, c.partial));
        }
        start("u", "movie.mp4", 40000, c.resumeOffset, c.resumeSession);
        const std::string rest = data.substr(static_cast<std::size_t>(c.resumeOffset));
        receiver_->chunk(c.resumeSession, "u", c.resumeOffset / 16000, rest);
        std::optional<std::string> sha;
        if (c.shaOf == "whole") sha = base64Digest(sha256(data));
        if (c.shaOf == "rest") sha = base64Digest(sha256(rest));
        const Received r = end("u", sha, c.resumeSession);
        if (c.error) {
            EXPECT_EQ(r, failed("u", "", 0, *c.error));
        } else {
            EXPECT_EQ(r, saved("u", "movie.mp4", 40000));
            EXPECT_EQ(test::TempFolder::read(base() / "movie.mp4"), data);
        }
        receiver_->closeSession(1);
        receiver_->closeSession(2);
        if (!c.error) fs::remove(base() / "movie.mp4");
        EXPECT_TRUE(files().empty());
    }
}

TEST_F(FileReceiverTest, ADigestOverOnlyPartOfTheFileIsRefused) {
    const std::string data = payloadPattern(40000);
    start("u", "a.bin", 40000);
    send("u", std::string_view(data).substr(0, 32000));
    start("u", "a.bin", 40000, 32000);
    receiver_->chunk(1, "u", 2, data.substr(32000));
    EXPECT_EQ(end("u", base64Digest(sha256(data.substr(16000)))), failed("u", "a.bin", 40000, "hash_mismatch"));
    EXPECT_TRUE(files().empty());
}

TEST_F(FileReceiverTest, TransfersBelongToTheirSession) {
    start("s", "mine.txt", 6);
    send("s", "abc");
    send("s", "def", 1, 2);  // another session's chunk is ignored
    EXPECT_EQ(end("s", std::nullopt, 2), failed("s", "", 0, "missing_transfer"));
    send("s", "def", 1);
    receiver_->closeSession(2);
    EXPECT_EQ(receiver_->inflightCount(), 1u);
    receiver_->closeSession(1);
    EXPECT_EQ(receiver_->inflightCount(), 0u);
    EXPECT_TRUE(files().empty());
    EXPECT_EQ(end("s"), failed("s", "", 0, "missing_transfer"));
}

TEST_F(FileReceiverTest, IdleTransfersAreClosedAndUnfinishedOnesLeaveNothing) {
    start("busy", "busy.bin", 64000);
    start("idle", "idle.bin", 64000);
    send("busy", payloadPattern(16000));
    send("idle", payloadPattern(16000));
    for (int i = 1; i <= 3; ++i) {
        clock_->advance(FileReceiver::idleLimit / 2, io_);
        receiver_->chunk(1, "busy", i, payloadPattern(16000));
    }
    EXPECT_EQ(receiver_->inflightCount(), 1u);
    EXPECT_EQ(end("idle"), failed("idle", "", 0, "missing_transfer"));
    EXPECT_EQ(end("busy"), saved("busy", "busy.bin", 64000));

    start("left", "left.bin", 10);
    send("left", "abc");
    EXPECT_EQ(files().size(), 3u);  // busy.bin, the claim and the temporary file
    receiver_.reset();
    EXPECT_EQ(test::TempFolder::names(base()), std::set<std::string>{"busy.bin"});
}

// A receiver gone before its executor first ran its idle sweep: the sweep starts, finds itself
// cancelled and never touches the receiver (as when a program's root is dropped straight away).
TEST_F(FileReceiverTest, AReceiverGoneBeforeItsSweepFirstRanLeavesItAlone) {
    receiver_.reset();
    io_.restart();
    io_.run();
    clock_->advance(FileReceiver::idleLimit, io_);
}

}  // namespace
}  // namespace zorv
