// Writes to the dev backend's store with 10,000 accounts (each with a device and a refresh token)
// already in its SQLite file: a write stores only the rows it touched, so its cost does not grow
// with the accounts; a reader on a second connection is served while writes go on.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tools/devbackend/Store.hpp"

namespace {

using zorv::devbackend::DeviceRow;
using zorv::devbackend::RefreshRow;
using zorv::devbackend::Store;
using zorv::devbackend::UserRow;

constexpr int kAccounts = 10000;

struct Fixture {
    std::filesystem::path dir;
    std::string path;
    Store store;

    Fixture() {
        dir = std::filesystem::temp_directory_path() / ("devbackend-bench-" + std::to_string(::getpid()));
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        path = (dir / "state.sqlite").string();
        store.openDatabase(path);
        const auto now = std::chrono::system_clock::now();
        for (int i = 0; i < kAccounts; ++i) {
            const std::string id = "user-" + std::to_string(i);
            store.users[id] = UserRow{id, id + "@example.com", std::nullopt, now};
            store.touchUser(id);
            DeviceRow device;
            device.id = "device-" + std::to_string(i);
            device.userId = id;
            device.name = "Host " + std::to_string(i);
            device.publicKey = std::string(44, 'k');
            store.devices[device.id] = device;
            store.touchDevice(device.id);
            store.putRefreshToken("hash-" + std::to_string(i), RefreshRow{id, device.id, now + std::chrono::hours(24), false},
                                  now);
        }
        store.save();
    }
    ~Fixture() { std::filesystem::remove_all(dir); }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

// One request's worth of writing: a device renamed and a refresh token rotated, then saved.
void BM_WriteWith10kAccounts(benchmark::State& state) {
    Fixture& f = fixture();
    const auto now = std::chrono::system_clock::now();
    std::int64_t n = 0;
    for (auto _ : state) {
        const std::string device = "device-" + std::to_string(n % kAccounts);
        f.store.devices[device].name = "Renamed " + std::to_string(n);
        f.store.touchDevice(device);
        f.store.putRefreshToken("rotated-" + std::to_string(n), RefreshRow{"user-0", device, now + std::chrono::hours(1), false},
                                now);
        f.store.save();
        ++n;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WriteWith10kAccounts)->Unit(benchmark::kMicrosecond);

// A reader's point query on its own connection, between writes of the store.
void BM_ReadBetweenWritesWith10kAccounts(benchmark::State& state) {
    Fixture& f = fixture();
    sqlite3* reader = nullptr;
    sqlite3_open_v2(f.path.c_str(), &reader, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* query = nullptr;
    sqlite3_prepare_v2(reader, "SELECT value FROM devices WHERE key = ?1", -1, &query, nullptr);
    std::int64_t n = 0;
    for (auto _ : state) {
        const std::string device = "device-" + std::to_string(n % kAccounts);
        f.store.devices[device].name = "Again " + std::to_string(n);
        f.store.touchDevice(device);
        f.store.save();
        sqlite3_reset(query);
        sqlite3_bind_text(query, 1, device.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(query) != SQLITE_ROW) state.SkipWithError("the reader found no row");
        ++n;
    }
    sqlite3_finalize(query);
    sqlite3_close(reader);
}
BENCHMARK(BM_ReadBetweenWritesWith10kAccounts)->Unit(benchmark::kMicrosecond);

}  // namespace
