// Relayed file transfers: what a repeated or overlapping upload range does to the bytes received,
// the per-account storage cap, download ranges as HTTP defines them, and the account's transfer
// slots coming back as transfers are deleted or left idle, and devices the account has not trusted
// (pending or blocked) kept away from transfers.

#include "devbackend/Fixture.hpp"

namespace zorv::devbackend::testing {
namespace {

using nlohmann::json;

class TransferTest : public DevBackendTest {
protected:
    void SetUp() override {
        DevBackendTest::SetUp();
        account_ = makeAccount("transfer@example.com");
        host_ = makeDevice(account_, "hostMac");
    }

    std::string create(std::size_t size) {
        auto r = authorised(port_, host_.token, "POST", "/v1/files",
                            json{{"hostDeviceId", host_.id}, {"name", "f.bin"}, {"mime", "application/octet-stream"},
                                 {"size", size}, {"direction", "hostToClient"}}
                                .dump());
        EXPECT_EQ(r.status, 200) << r.body;
        return r.json().value("transferId", "");
    }

    HttpResult put(const std::string& id, std::size_t start, const std::string& bytes, std::size_t total) {
        return authorised(port_, host_.token, "PUT", "/v1/files/" + id, bytes,
                          {{"Content-Type", "application/octet-stream"},
                           {"Content-Range", "bytes " + std::to_string(start) + "-" + std::to_string(start + bytes.size() - 1) +
                                                 "/" + std::to_string(total)}});
    }

    TestAccount account_;
    TestDevice host_;
};

std::string pattern(std::size_t size) {
    std::string bytes;
    for (std::size_t i = 0; i < size; ++i) bytes.push_back(static_cast<char>('a' + i % 26));
    return bytes;
}

TEST_F(TransferTest, RepeatedRangesNeverCutOrChangeWhatWasReceived) {
    const std::string file = pattern(3000);
    const std::string id = create(file.size());
    ASSERT_EQ(put(id, 0, file.substr(0, 2000), 3000).status, 200);

    auto same = put(id, 0, file.substr(0, 2000), 3000);  // a retry of the same range
    ASSERT_EQ(same.status, 200) << same.body;
    EXPECT_EQ(same.json()["received"], 2000);
    auto shorter = put(id, 0, file.substr(0, 1000), 3000);  // a smaller range already held
    ASSERT_EQ(shorter.status, 200) << shorter.body;
    EXPECT_EQ(shorter.json()["received"], 2000);
    std::string altered = file.substr(1500, 1000);
    altered[0] ^= 1;
    auto conflict = put(id, 1500, altered, 3000);
    EXPECT_EQ(conflict.status, 409);
    EXPECT_EQ(conflict.json()["error"], "range_conflict");

    auto rest = put(id, 1500, file.substr(1500), 3000);  // overlaps what is held, then adds the rest
    ASSERT_EQ(rest.status, 200) << rest.body;
    EXPECT_EQ(rest.json()["received"], 3000);
    auto late = put(id, 0, file.substr(0, 10), 3000);
    EXPECT_EQ(late.status, 409);
    EXPECT_EQ(late.json()["error"], "transfer_complete");
    EXPECT_EQ(authorised(port_, host_.token, "GET", "/v1/files/" + id).body, file);
}

TEST_F(TransferTest, DownloadRangesFollowHttp) {
    const std::string file = pattern(3000);
    const std::string id = create(file.size());
    ASSERT_EQ(put(id, 0, file, 3000).status, 200);
    struct Case {
        const char* range;
        int status;
        std::string body;
        const char* contentRange;
    } cases[] = {
        {"bytes=0-9", 206, file.substr(0, 10), "bytes 0-9/3000"},
        {"bytes=2990-", 206, file.substr(2990), "bytes 2990-2999/3000"},
        {"bytes=2990-5000", 206, file.substr(2990), "bytes 2990-2999/3000"},
        {"bytes=-500", 206, file.substr(2500), "bytes 2500-2999/3000"},
        {"bytes=-5000", 206, file, "bytes 0-2999/3000"},
        // Not one valid byte range: ignored, the whole file is sent.
        {"bytes=9-3", 200, file, ""},
        {"bytes=abc", 200, file, ""},
        {"items=0-9", 200, file, ""},
        {"bytes=0-1,5-6", 200, file, ""},
        {"bytes=-", 200, file, ""},
        // Valid but wholly outside the file.
        {"bytes=3000-3001", 416, "", "bytes */3000"},
        {"bytes=-0", 416, "", "bytes */3000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.range);
        auto r = authorised(port_, host_.token, "GET", "/v1/files/" + id, "", {{"Range", c.range}});
        EXPECT_EQ(r.status, c.status);
        if (c.status != 416) {
            EXPECT_EQ(r.body, c.body);
        }
        EXPECT_EQ(r.headers["content-range"], c.contentRange);
    }
}

TEST_F(TransferTest, AnAccountsTransfersShareAStorageCap) {
    DevBackendOptions options;
    options.maxAccountTransferBytes = 5000;
    startBackend(options);
    account_ = makeAccount("capped@example.com");
    host_ = makeDevice(account_, "hostMac");
    const std::string file = pattern(3000);
    const std::string first = create(3000);
    const std::string second = create(3000);
    ASSERT_EQ(put(first, 0, file, 3000).status, 200);
    ASSERT_EQ(put(second, 0, file.substr(0, 2000), 3000).status, 200);
    auto over = put(second, 2000, file.substr(2000), 3000);
    EXPECT_EQ(over.status, 507);
    EXPECT_EQ(over.json()["error"], "storage_full");
    // Deleting a transfer frees its bytes.
    ASSERT_EQ(authorised(port_, host_.token, "DELETE", "/v1/files/" + first).status, 200);
    EXPECT_EQ(put(second, 2000, file.substr(2000), 3000).status, 200);
}

TEST_F(TransferTest, RelaysDeletedAfterTheirDownloadNeverRunOutOfSlots) {
    for (int i = 0; i < 100; ++i) {
        SCOPED_TRACE("relay " + std::to_string(i));
        const std::string id = create(8);
        ASSERT_FALSE(id.empty());
        ASSERT_EQ(put(id, 0, "8 bytes!", 8).status, 200);
        auto got = authorised(port_, host_.token, "GET", "/v1/files/" + id);
        ASSERT_EQ(got.status, 200);
        EXPECT_EQ(got.body, "8 bytes!");
        ASSERT_EQ(authorised(port_, host_.token, "DELETE", "/v1/files/" + id).status, 200);
    }
    // Live transfers still have their cap.
    for (int i = 0; i < 64; ++i) ASSERT_FALSE(create(8).empty());
    auto over = authorised(port_, host_.token, "POST", "/v1/files",
                           json{{"hostDeviceId", host_.id}, {"name", "f.bin"}, {"mime", "application/octet-stream"},
                                {"size", 8}, {"direction", "hostToClient"}}
                               .dump());
    EXPECT_EQ(over.status, 429);
    EXPECT_EQ(over.json()["error"], "too_many_transfers");
}

TEST_F(TransferTest, IdleTransfersExpireAndGiveTheirSlotBack) {
    DevBackendOptions options;
    options.transferIdleLifetime = std::chrono::seconds(0);  // every transfer is idle at the next request
    startBackend(options);
    account_ = makeAccount("idle@example.com");
    host_ = makeDevice(account_, "hostMac");
    const std::string first = create(3000);
    // Never finished, downloaded nor deleted, as a client that goes away leaves them.
    for (int i = 0; i < 100; ++i) ASSERT_FALSE(create(3000).empty()) << "relay " << i;
    auto gone = authorised(port_, host_.token, "GET", "/v1/files/" + first);
    EXPECT_EQ(gone.status, 404);
    EXPECT_EQ(gone.json()["error"], "transfer_not_found");
}

// A device the account has not trusted neither takes the account's transfer slots (so the trusted
// host's relay still gets one) nor reaches a transfer made by a trusted device.
TEST_F(TransferTest, DevicesNotTrustedCannotCreateOrReachTransfers) {
    const std::string file = pattern(100);
    const std::string relayed = create(file.size());
    ASSERT_EQ(put(relayed, 0, file, file.size()).status, 200);
    for (const char* trust : {"pending", "blocked"}) {
        SCOPED_TRACE(trust);
        const TestDevice untrusted = makeDevice(account_, "clientIOS", trust);
        const std::string body = json{
            {"hostDeviceId", host_.id},
            {"clientDeviceId", untrusted.id},
            {"name", "f.bin"},
            {"mime", "application/octet-stream"},
            {"size", 8},
            {"direction",
             "hostToClient"}}.dump();
        for (int i = 0; i < 64; ++i) {
            auto refused = authorised(port_, untrusted.token, "POST", "/v1/files", body);
            ASSERT_EQ(refused.status, 403) << "attempt " << i << ": " << refused.body;
            EXPECT_EQ(refused.json()["error"], "device_not_trusted");
        }
        for (const char* method : {"GET", "PUT", "DELETE"}) {
            auto reached = authorised(port_, untrusted.token, method, "/v1/files/" + relayed, "x",
                                      {{"Content-Range", "bytes 0-0/100"}});
            EXPECT_EQ(reached.status, 403) << method << ": " << reached.body;
        }
    }
    EXPECT_FALSE(create(8).empty()) << "the trusted host found no slot for its relay";
    EXPECT_EQ(authorised(port_, host_.token, "GET", "/v1/files/" + relayed).body, file);
}

}  // namespace
}  // namespace zorv::devbackend::testing
