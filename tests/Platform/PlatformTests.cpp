#include <filesystem>
#include <fstream>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "Platform/AsyncStream.hpp"
#include "Platform/Clock.hpp"
#include "Platform/Crypto.hpp"
#include "Platform/Encoding.hpp"
#include "Platform/Files.hpp"
#include "Platform/Logger.hpp"
#include "Platform/Result.hpp"
#include "Platform/TaskHandle.hpp"
#include "Platform/UserDefaults.hpp"

namespace zorv {
namespace {

using namespace std::chrono_literals;

TEST(Result, HoldsValueOrError) {
    Result<int, std::string> ok = 5;
    Result<int, std::string> bad = fail(std::string("nope"));
    EXPECT_TRUE(ok.ok());
    EXPECT_EQ(*ok, 5);
    EXPECT_FALSE(bad.ok());
    EXPECT_EQ(bad.error(), "nope");
    EXPECT_EQ(bad.valueOr(7), 7);
    Result<void, int> v;
    Result<void, int> vf = fail(3);
    EXPECT_TRUE(v.ok());
    EXPECT_EQ(vf.error(), 3);
}

TEST(Logger, PrivateArgumentsAreRedactedUnlessRevealed) {
    std::vector<LogArg> args{{"secret-token", false}, {"D1", true}};
    EXPECT_EQ(Logger::format("token {} device {} {}", args, false), "token <private> device D1 {}");
    EXPECT_EQ(Logger::format("token {} device {}", args, true), "token secret-token device D1");

    std::vector<LogRecord> seen;
    Logger::setSinkForTesting([&](const LogRecord& r) { seen.push_back(r); });
    Logger log("com.zorv.remote.host", "signaling");
    log.info("connected {} after {} tries", pub("D1"), pub(3));
    Logger::setSinkForTesting({});
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].message, "connected D1 after 3 tries");
    EXPECT_EQ(seen[0].category, "signaling");
}

class TempDir : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() / ("zorv-test-" + makeUuidString());
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::filesystem::path dir_;
};

using UserDefaultsFile = TempDir;

TEST_F(UserDefaultsFile, PersistsTypedValuesAcrossReopen) {
    const auto path = dir_ / "Zorv" / "defaults.json";
    {
        auto d = UserDefaults::openFile(path);
        d->set("unifiedMacHostEnabled", true);
        d->set("count", std::int64_t{42});
        d->set("zorvBackendURL", "https://api.example.test");
        ASSERT_TRUE(d->setJson("zorv.host.trustedDevices.v1", R"([{"id":"A"}])"));
        EXPECT_FALSE(d->setJson("bad", "{"));
        d->remove("count");
    }
    auto d = UserDefaults::openFile(path);
    EXPECT_EQ(d->boolValue("unifiedMacHostEnabled"), true);
    EXPECT_EQ(d->intValue("count"), std::nullopt);
    EXPECT_EQ(d->stringValue("zorvBackendURL"), "https://api.example.test");
    EXPECT_EQ(d->boolValue("zorvBackendURL"), std::nullopt);  // another type reads as absent
    EXPECT_EQ(d->jsonValue("zorv.host.trustedDevices.v1"), R"([{"id":"A"}])");
    EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(UserDefaultsFile, CorruptFileIsMovedAsideNotFatal) {
    const auto path = dir_ / "defaults.json";
    std::ofstream(path) << "{not json";
    auto d = UserDefaults::openFile(path);
    EXPECT_FALSE(d->contains("x"));
    EXPECT_TRUE(std::filesystem::exists(dir_ / "defaults.json.corrupt"));
    d->set("x", 1);
    EXPECT_EQ(UserDefaults::openFile(path)->intValue("x"), 1);
}

using AtomicWrite = TempDir;
TEST_F(AtomicWrite, ReplacesWholeFileAndLeavesNoTemporaries) {
    const auto path = dir_ / "a.bin";
    ASSERT_TRUE(writeFileAtomically(path, "first").ok());
    ASSERT_TRUE(writeFileAtomically(path, "second").ok());
    EXPECT_EQ(*readWholeFile(path, 100), "second");
    EXPECT_FALSE(readWholeFile(path, 3).ok());  // larger than the limit
    int entries = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir_)) ++entries;
    EXPECT_EQ(entries, 1);
    EXPECT_FALSE(writeFileAtomically("/proc/zorv/nope", "x").ok());
}

TEST(VirtualClock, SleepersWakeInOrderAndCancelWakesEarly) {
    boost::asio::io_context io;
    VirtualClock clock;
    std::vector<std::string> events;
    CancelSource cancel;
    spawnDetached(io.get_executor(), [](VirtualClock& c, std::vector<std::string>& ev) -> Task<void> {
        for (int i = 0; i < 3; ++i) {
            bool slept = co_await c.sleep(2s);
            ev.push_back("tick " + std::to_string(i) + (slept ? "" : " cancelled"));
        }
    }(clock, events));
    spawnDetached(io.get_executor(), [](VirtualClock& c, std::vector<std::string>& ev, CancelToken t) -> Task<void> {
        bool slept = co_await c.sleep(100s, t);
        ev.push_back(slept ? "long done" : "long cancelled");
    }(clock, events, cancel.token()));
    io.poll();
    EXPECT_EQ(clock.sleeperCount(), 2u);
    clock.advance(1s, io);
    EXPECT_TRUE(events.empty());
    clock.advance(5s, io);  // 2s and 4s wake, the third sleep is due at 6s
    EXPECT_EQ(events, (std::vector<std::string>{"tick 0", "tick 1", "tick 2"}));
    cancel.cancel();
    io.restart();
    io.poll();
    EXPECT_EQ(events.back(), "long cancelled");
    EXPECT_EQ(clock.monotonic(), 6s);
    clock.systemSleep(10s);
    EXPECT_EQ(clock.monotonic(), 6s);
    EXPECT_EQ(clock.continuous(), 16s);
}

TEST(TaskHandle, RestartCancelsThePreviousTaskAndDestructionCancels) {
    boost::asio::io_context io;
    VirtualClock clock;
    std::vector<std::string> log;
    auto body = [&](std::string name) {
        return [&, name](CancelToken t) -> Task<void> {
            bool slept = co_await clock.sleep(10s, t);
            log.push_back(name + (slept ? " done" : " cancelled"));
        };
    };
    {
        TaskHandle h;
        h.start(io.get_executor(), body("a"));
        io.poll();
        EXPECT_TRUE(h.isRunning());
        h.start(io.get_executor(), body("b"));
        io.restart();
        io.poll();
        clock.advance(10s, io);
        EXPECT_FALSE(h.isRunning());
        h.start(io.get_executor(), body("c"));
        io.restart();
        io.poll();
    }
    io.restart();
    io.poll();
    EXPECT_EQ(log, (std::vector<std::string>{"a cancelled", "b done", "c cancelled"}));
}

TEST(Encoding, Base64IsStrict) {
    EXPECT_EQ(base64Encode("AB"), "QUI=");
    EXPECT_EQ(base64Encode(""), "");
    EXPECT_EQ(base64Decode("QUI="), "AB");
    EXPECT_EQ(base64Decode("QUJD"), "ABC");
    for (const char* bad : {"QUI", "QU I=", "QUI=QUI=", "Q===", "QU=I", "QUI*", "QUI=\n"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(base64Decode(bad), std::nullopt);
    }
}

// Every length's tail (none, one or two bytes left) and every byte value, against base64 written
// out bit by bit from the alphabet, and back.
TEST(Encoding, Base64MatchesTheBitByBitEncodingForEveryTail) {
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    auto reference = [&](const std::string& bytes) {
        std::string bits, out;
        for (unsigned char c : bytes)
            for (int b = 7; b >= 0; --b) bits += ((c >> b) & 1) ? '1' : '0';
        while (bits.size() % 6 != 0) bits += '0';
        for (std::size_t i = 0; i < bits.size(); i += 6)
            out += alphabet[std::stoi(bits.substr(i, 6), nullptr, 2)];
        while (out.size() % 4 != 0) out += '=';
        return out;
    };
    for (std::size_t length = 0; length <= 260; ++length) {
        std::string bytes(length, '\0');
        for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>((i * 97 + length) & 0xFF);
        SCOPED_TRACE(length);
        EXPECT_EQ(base64Encode(bytes), reference(bytes));
        EXPECT_EQ(base64Decode(base64Encode(bytes)), bytes);
    }
}

TEST(Encoding, PercentEncodingKeepsOneSegment) {
    EXPECT_EQ(percentEncodePathSegment("../devices/X/kick"), "..%2Fdevices%2FX%2Fkick");
    EXPECT_EQ(percentEncodePathSegment("a b?c#d"), "a%20b%3Fc%23d");
    EXPECT_EQ(encodeQueryItems({{"token", "a+b&c=d"}, {"v", "1"}}), "token=a%2Bb%26c%3Dd&v=1");
    EXPECT_EQ(percentDecode("a%2Fb"), "a/b");
    EXPECT_EQ(percentDecode("a%2"), std::nullopt);
}

TEST(Encoding, Iso8601WithAndWithoutFractions) {
    using namespace std::chrono;
    const auto t = parseISO8601("2024-02-29T12:30:15Z");
    ASSERT_TRUE(t);
    EXPECT_EQ(duration_cast<seconds>(t->time_since_epoch()).count(), 1709209815);
    const auto f = parseISO8601("2024-02-29T14:30:15.250+02:00");
    ASSERT_TRUE(f);
    EXPECT_EQ(duration_cast<milliseconds>(f->time_since_epoch()).count(), 1709209815250);
    EXPECT_EQ(formatISO8601(*f), "2024-02-29T12:30:15Z");
    EXPECT_EQ(formatISO8601(*f, true), "2024-02-29T12:30:15.250Z");
    EXPECT_EQ(formatISO8601(*parseISO8601("2200-01-01T00:00:00Z")), "2200-01-01T00:00:00Z");
    EXPECT_EQ(formatISO8601(*parseISO8601("1700-01-01T00:00:00Z")), "1700-01-01T00:00:00Z");
    for (const char* bad : {"2023-02-29T00:00:00Z", "2024-01-01 00:00:00Z", "2024-01-01T00:00:00",
                            "2024-01-01T00:00:00.Z", "2024-13-01T00:00:00Z", "2024-01-01T00:00:00Zjunk",
                            // beyond what a time point holds: refused, not overflowed
                            "0242-05-01T12:30:00.250Z", "0001-01-01T00:00:00Z", "9999-12-31T23:59:59Z"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(parseISO8601(bad));
    }
}

TEST(Encoding, Utf8Validation) {
    EXPECT_TRUE(isValidUtf8("h\xc3\xa9llo \xf0\x9f\x98\x80"));
    EXPECT_FALSE(isValidUtf8("\xc0\xaf"));          // overlong "/"
    EXPECT_FALSE(isValidUtf8("\xed\xa0\x80"));      // surrogate
    EXPECT_FALSE(isValidUtf8("\xf4\x90\x80\x80"));  // past U+10FFFF
    EXPECT_FALSE(isValidUtf8("\xe2\x82"));          // truncated
}

TEST(Encoding, TrimWhitespaceAndNewlines) {
    struct Row {
        std::string_view text;
        std::string_view trimmed;
    };
    for (const Row& row : std::initializer_list<Row>{
             {"", ""},
             {" \t\r\n ", ""},
             {" a b ", "a b"},
             {"\xE2\x80\x83x\xE3\x80\x80", "x"},           // em space, ideographic space
             {"\xC2\x85x\xE2\x80\xA8", "x"},                // NEL, line separator
             {"\xC2\xA0\xE2\x80\x8B", "\xE2\x80\x8B"},      // zero-width space is not white space
             {" \xFF ", "\xFF"},                              // invalid bytes stop the trim
             {"x\xE2\x80", "x\xE2\x80"},                      // a cut sequence at the end stays
         }) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(trimWhitespaceAndNewlines(row.text), row.trimmed);
    }
}

TEST(Encoding, Base64Url) {
    EXPECT_EQ(base64UrlEncode(std::string("\xfb\xff\xbf", 3)), "-_-_");
    EXPECT_EQ(base64UrlEncode("ab"), "YWI");
    EXPECT_EQ(base64UrlDecode("YWI"), "ab");
    EXPECT_EQ(base64UrlDecode("-_-_"), std::string("\xfb\xff\xbf", 3));
    // Fill, the standard alphabet, a lone character and non-zero unused bits are all refused.
    for (std::string_view bad : {"YWI=", "+/+/", "Y", "YWJ", "Y WI"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(base64UrlDecode(bad), std::nullopt);
    }
}

TEST(Encoding, RepairUtf8) {
    struct Row {
        std::string_view text;
        std::string_view repaired;
    };
    for (const Row& row : std::initializer_list<Row>{
             {"", ""},
             {"h\xc3\xa9llo \xf0\x9f\x98\x80", "h\xc3\xa9llo \xf0\x9f\x98\x80"},
             {"a\xffz", "a\xef\xbf\xbdz"},
             {"\xe2\x82", "\xef\xbf\xbd"},                                // a cut sequence is one replacement
             {"\xe2\x82x", "\xef\xbf\xbdx"},
             {"\x80\x80", "\xef\xbf\xbd\xef\xbf\xbd"},                   // stray continuation bytes: one each
             {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},                   // overlong
             {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},   // surrogate
             {"\xf4\x90\x80\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
         }) {
        SCOPED_TRACE(hexEncode(row.text));
        EXPECT_EQ(repairUtf8(row.text), row.repaired);
        EXPECT_TRUE(isValidUtf8(repairUtf8(row.text)));
    }
}

TEST(AsyncStream, BuffersInOrderAndEndsOnce) {
    boost::asio::io_context io;
    auto [stream, continuation] = AsyncStream<std::string>::make(io.get_executor());
    std::vector<AsyncStreamEnd> ends;
    continuation->setOnEnd([&](AsyncStreamEnd how) { ends.push_back(how); });
    // Values yielded before the reader starts, and from another thread, arrive in order.
    EXPECT_TRUE(continuation->yield("a"));
    std::thread producer([c = continuation] {
        c->yield("b");
        c->finish();
    });
    producer.join();
    EXPECT_FALSE(continuation->yield("late"));
    continuation->finish();
    std::vector<std::string> read;
    bool done = false;
    boost::asio::co_spawn(io, [&, s = &stream]() -> Task<void> {
        while (auto v = co_await s->next()) read.push_back(*v);
        done = true;
    }, boost::asio::detached);
    io.run();
    EXPECT_TRUE(done);
    EXPECT_EQ(read, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(ends, std::vector<AsyncStreamEnd>{AsyncStreamEnd::finished});
}

TEST(AsyncStream, ReaderWaitsAndCancelEndsTheStream) {
    boost::asio::io_context io;
    auto made = AsyncStream<int>::make(io.get_executor());
    auto stream = std::make_unique<AsyncStream<int>>(std::move(made.first));
    auto continuation = made.second;
    std::vector<int> read;
    boost::asio::co_spawn(io, [&, s = stream.get()]() -> Task<void> {
        if (auto v = co_await s->next()) read.push_back(*v);
    }, boost::asio::detached);
    io.poll();
    EXPECT_TRUE(read.empty());
    continuation->yield(7);
    io.restart();
    io.poll();
    EXPECT_EQ(read, std::vector<int>{7});
    // Dropping the stream ends it: the handler runs (also when set afterwards) and yields fail.
    continuation->yield(8);
    stream.reset();
    EXPECT_FALSE(continuation->yield(9));
    EXPECT_TRUE(continuation->isFinished());
    std::optional<AsyncStreamEnd> end;
    continuation->setOnEnd([&](AsyncStreamEnd how) { end = how; });
    EXPECT_EQ(end, AsyncStreamEnd::cancelled);
    io.restart();
    io.poll();
}

TEST(Crypto, Sha256AndUuid) {
    EXPECT_EQ(hexEncode(sha256Bytes("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    Sha256 h;
    h.update("a");
    h.update("bc");
    auto d = h.finish();
    EXPECT_EQ(hexEncode(std::string(d.begin(), d.end())), hexEncode(sha256Bytes("abc")));
    const std::string u = makeUuidString();
    ASSERT_EQ(u.size(), 36u);
    EXPECT_EQ(u[14], '4');
    EXPECT_EQ(u.find_first_of("abcdef"), std::string::npos);
    EXPECT_NE(u, makeUuidString());
}

}  // namespace
}  // namespace zorv
