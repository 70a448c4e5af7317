// The file relay over a scripted backend on virtual time, with the real file service confining
// paths to a temporary home folder: chunking, retries, the refusals before any upload, and files
// that change under the relay.

#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "TempFolder.hpp"
#include "Zorv_Host/Services/FSService.hpp"
#include "Zorv_Host/Session/FileRelay.hpp"
#include "support/session/FakeHostServices.hpp"

namespace zorv::testing {
namespace {

using Put = FakeHostBackend::Put;
constexpr std::int64_t kChunk = 65536;

class FileRelayTest : public ::testing::Test {
protected:
    FileRelayJob job(std::string path) {
        FileRelayJob j;
        j.request = {"q1", std::move(path)};
        j.hostDeviceId = "D1";
        j.clientDeviceId = "C1";
        j.backend = backend;
        j.fsService = fs;
        j.clock = clock;
        return j;
    }
    // Runs the relay to its answer, letting virtual time pass for its pauses.
    ControlMessage::FileRelayReady relay(FileRelayJob j) {
        std::optional<ControlMessage::FileRelayReady> out;
        boost::asio::co_spawn(io, [&, j = std::move(j)]() mutable -> Task<void> { out = co_await runFileRelay(std::move(j)); },
                              [](std::exception_ptr) {});
        for (int i = 0; i < 100 && !out; ++i) {
            io.restart();
            io.poll();
            if (!out) clock->advance(std::chrono::milliseconds(500), io);
        }
        EXPECT_TRUE(out) << "the relay did not answer";
        return out.value_or(ControlMessage::FileRelayReady{});
    }

    boost::asio::io_context io;
    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
    test::TempFolder home;
    std::shared_ptr<FSService> fs = std::make_shared<FSService>(FSService::Options{home.path(), {}}, clock, io.get_executor());
    std::shared_ptr<FakeHostBackend> backend = std::make_shared<FakeHostBackend>();
};

TEST_F(FileRelayTest, UploadsInChunksOfAtLeast64KiB) {
    const std::string contents = [] {
        std::string s;
        for (std::int64_t i = 0; i < kChunk * 3 + kChunk / 2; ++i) s.push_back(static_cast<char>(i * 7));
        return s;
    }();
    home.write("docs/report.bin", contents);
    const std::int64_t size = static_cast<std::int64_t>(contents.size());

    struct Row {
        std::int64_t backendChunk;
        std::vector<std::int64_t> starts;
    };
    for (const auto& row : std::vector<Row>{{1000, {0, kChunk, 2 * kChunk, 3 * kChunk}},
                                            {100000, {0, 100000, 200000}}}) {
        backend->chunkSize = row.backendChunk;
        backend->puts.clear();
        backend->uploaded.clear();
        const auto ready = relay(job("~/docs/report.bin"));
        EXPECT_FALSE(ready.error) << *ready.error;
        EXPECT_TRUE(ready.transferId);
        EXPECT_EQ(ready.name, "report.bin");
        EXPECT_EQ(ready.mime, "application/octet-stream");
        EXPECT_EQ(ready.size, size);
        std::vector<std::int64_t> starts;
        for (auto& p : backend->puts) {
            starts.push_back(p.start);
            EXPECT_EQ(p.total, size);
        }
        EXPECT_EQ(starts, row.starts) << "backend chunk " << row.backendChunk;
        EXPECT_EQ(backend->uploaded, contents);
    }
    const auto& created = backend->creates.back();
    EXPECT_EQ(created.hostDeviceId, "D1");
    EXPECT_EQ(created.clientDeviceId, "C1");
    EXPECT_EQ(created.size, size);
}

TEST_F(FileRelayTest, EmptyFileHasATransferAndNoUpload) {
    home.write("empty", "");
    auto j = job("empty");
    j.clientDeviceId.reset();
    const auto ready = relay(std::move(j));
    EXPECT_FALSE(ready.error);
    EXPECT_EQ(ready.size, 0);
    EXPECT_EQ(ready.transferId, "T1");
    EXPECT_TRUE(backend->puts.empty());
    EXPECT_FALSE(backend->creates[0].clientDeviceId);
}

TEST_F(FileRelayTest, RefusalsBeforeAnyUpload) {
    home.write("a.txt", "abc");
    struct Row {
        const char* what;
        std::function<FileRelayJob()> make;
        std::string errorPrefix;
        std::size_t creates;
    };
    const std::vector<Row> rows = {
        {"no device of its own", [&] { auto j = job("a.txt"); j.hostDeviceId.reset(); return j; }, "host_not_ready", 0},
        {"outside the home folder", [&] { return job("/etc/hostname"); }, "outside_home", 0},
        {"missing file", [&] { return job("missing.txt"); }, "No such file", 0},
        {"backend refuses", [&] { backend->createFails = true; return job("a.txt"); }, "", 1},
        {"a folder is no file", [&] { backend->createFails = false; home.folder("dir"); return job("dir"); }, "open_failed", 1},
    };
    for (const auto& row : rows) {
        backend->creates.clear();
        const auto ready = relay(row.make());
        ASSERT_TRUE(ready.error) << row.what;
        EXPECT_TRUE(ready.error->starts_with(row.errorPrefix)) << row.what << ": " << *ready.error;
        EXPECT_FALSE(ready.transferId) << row.what;
        EXPECT_EQ(ready.size, 0) << row.what;
        EXPECT_EQ(backend->creates.size(), row.creates) << row.what;
        EXPECT_TRUE(backend->puts.empty()) << row.what;
    }
    // Only the relay whose transfer was made gives it back.
    EXPECT_EQ(backend->deletedTransfers, std::vector<std::string>{"T1"});
}

// The refusal is the code alone: a client never learns where a link of the home folder points.
TEST_F(FileRelayTest, AnAnswerOutsideTheHomeFolderNamesNoPath) {
    home.link("link-etc", "/etc");
    for (const char* path : {"/etc/passwd", "~/link-etc/passwd", "link-etc", "../../etc/passwd"}) {
        const auto ready = relay(job(path));
        EXPECT_EQ(ready.error, "outside_home") << path;
        EXPECT_FALSE(ready.transferId) << path;
    }
    EXPECT_TRUE(backend->creates.empty());
}

TEST_F(FileRelayTest, ChunkRetriesAreSevenAttemptsOneSecondApart) {
    home.write("a.bin", std::string(100, 'a'));
    backend->failPuts = 2;
    auto started = clock->monotonic();
    auto ready = relay(job("a.bin"));
    EXPECT_FALSE(ready.error);
    EXPECT_EQ(backend->puts.size(), 3u);
    EXPECT_GE(clock->monotonic() - started, std::chrono::seconds(2));
    EXPECT_EQ(backend->uploaded, std::string(100, 'a'));

    backend->puts.clear();
    backend->failPuts = 100;
    ready = relay(job("a.bin"));
    ASSERT_TRUE(ready.error);
    EXPECT_NE(ready.error->find("503"), std::string::npos) << *ready.error;
    EXPECT_EQ(backend->puts.size(), 7u);
    EXPECT_FALSE(ready.transferId);
    EXPECT_EQ(backend->deletedTransfers, std::vector<std::string>{"T2"});
}

TEST_F(FileRelayTest, AFileThatChangesUnderTheRelayFails) {
    const auto path = home.write("grow.bin", std::string(kChunk * 2, 'g'));
    // Shrunk after the first chunk went up: the answer never claims the original size.
    backend->onPut = [&] { ::truncate(path.c_str(), kChunk + 10); };
    auto ready = relay(job("grow.bin"));
    ASSERT_TRUE(ready.error);
    EXPECT_EQ(*ready.error, "file_truncated");
    EXPECT_EQ(ready.size, 0);
    backend->onPut = nullptr;

    // A read that fails.
    home.write("eio.bin", std::string(10, 'e'));
    auto j = job("eio.bin");
    j.readForTesting = [](int, char*, std::size_t) -> ssize_t {
        errno = EIO;
        return -1;
    };
    ready = relay(std::move(j));
    ASSERT_TRUE(ready.error);
    EXPECT_TRUE(ready.error->starts_with("read_failed")) << *ready.error;

    // Grown after its size was taken: only the announced size is sent.
    home.write("more.bin", std::string(10, 'm'));
    backend->uploaded.clear();
    backend->onCreate = [&] { home.write("more.bin", std::string(30, 'm')); };
    ready = relay(job("more.bin"));
    backend->onCreate = nullptr;
    EXPECT_FALSE(ready.error);
    EXPECT_EQ(ready.size, 10);
    EXPECT_EQ(backend->uploaded, std::string(10, 'm'));
}

TEST_F(FileRelayTest, AFileSwappedBeforeItIsOpenedIsRefused) {
    const auto target = home.path() / "real.txt";
    const auto other = home.write("other.txt", "other");
    struct Row {
        const char* what;
        std::function<void()> swap;
    };
    for (const auto& row : std::vector<Row>{
             {"replaced by a link", [&] { std::filesystem::remove(target); std::filesystem::create_symlink(other, target); }},
             // Made while the first still exists, so it is another file of the same size.
             {"replaced by another file", [&] { std::filesystem::rename(home.write("fresh.txt", "new!"), target); }},
         }) {
        home.write("real.txt", "real");
        backend->puts.clear();
        // The backend's create call lies between the path's resolution and the open.
        backend->onCreate = row.swap;
        const auto ready = relay(job("real.txt"));
        EXPECT_EQ(ready.error, "open_failed") << row.what;
        EXPECT_TRUE(backend->puts.empty()) << row.what;
        std::filesystem::remove(target);
    }
}

}  // namespace
}  // namespace zorv::testing
