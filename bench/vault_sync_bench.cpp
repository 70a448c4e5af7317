// The vault's side of sync at a heavy user's size: merging a 5,000-profile snapshot from another
// device (every profile a newer revision, credentials included) into a 5,000-profile vault, from the
// sealed bytes to the save that follows, and building the sealed sync form of such a vault, in both
// scopes. Times are per call (ms).
//
// Every merge needs a snapshot newer than the vault, so the merge runs a fixed number of rounds whose
// snapshots are all sealed before the first: only the merges are timed, and nothing is prepared
// between them but the wait for the previous save's file write. The vault is built once per
// benchmark: the rounds use a fixed count, as Google Benchmark would otherwise run the function
// again (and build the vault again) for every iteration count it tries.

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "Platform/InMemoryKeychain.hpp"
#include "VaultBenchData.hpp"
#include "ZorvShared/Vault/CredentialVault.hpp"

namespace {

namespace asio = boost::asio;
using zorv::ConnectionProfile;
using zorv::CredentialVault;
using zorv::SecretBytes;

constexpr int kProfiles = 5000;

CredentialVault::Snapshot fiveThousand(std::int64_t version) {
    CredentialVault::Snapshot s;
    const zorv::wire::Date t(std::chrono::seconds(1'765'000'000));
    for (int i = 0; i < kProfiles; ++i) {
        zorv::bench::addSampleConnection(s, i, version);
        const ConnectionProfile& p = s.profiles.back();
        if (i % 10 == 0) {
            s.ssh.knownHosts.push_back({"ssh_known_host_" + p.id, p.host, 22, "ssh-ed25519", std::nullopt,
                                        "SHA256:" + std::string(43, 'f'), "trusted", t, t, version, t});
            s.tombstones.emplace("conn_gone_" + std::to_string(i), t);
        }
    }
    return s;
}

// A vault in a private folder on an in-memory keychain, its io_context run by hand.
struct BenchVault {
    BenchVault() {
        char pattern[] = "/tmp/zorv-vault-sync-bench-XXXXXX";
        folder = ::mkdtemp(pattern);
        zorv::CredentialVaultEnvironment env;
        auto keychain = std::make_shared<zorv::InMemoryKeychain>();
        env.keychain = keychain;
        env.folder = folder / "Zorv";
        env.pool = &pool;
        bool done = false;
        asio::co_spawn(io, CredentialVault::open(io.get_executor(), env),
                       [&](std::exception_ptr, std::shared_ptr<CredentialVault> v) {
                           vault = std::move(v);
                           done = true;
                       });
        runUntil(done);
        key = *keychain->itemData({std::string(CredentialVault::keyService), "default", true, std::nullopt});
        // The starting state arrives as a merge, as it would from another device.
        if (!vault->mergeRemoteSealed(*CredentialVault::sealSnapshot(fiveThousand(1), key))) std::abort();
        settle();
    }
    ~BenchVault() {
        settle();
        vault.reset();
        std::filesystem::remove_all(folder);
    }
    // Lets the queued file writes finish.
    void settle() {
        bool done = false;
        asio::co_spawn(io, vault->flush(), [&](std::exception_ptr) { done = true; });
        runUntil(done);
    }
    // The io_context stops whenever it runs out of work (a wait on the pool leaves it none), and a
    // stopped one runs nothing until it is restarted.
    void runUntil(const bool& done) {
        while (!done) {
            io.restart();
            io.run_for(std::chrono::milliseconds(2));
        }
    }

    asio::io_context io;
    zorv::BlockingPool pool{1};
    std::filesystem::path folder;
    std::shared_ptr<CredentialVault> vault;
    SecretBytes key;
};

constexpr int kMergeRounds = 8;
constexpr int kSyncFormRounds = 20;

void BM_MergeFiveThousandIntoFiveThousand(benchmark::State& state) {
    BenchVault b;
    // Round r merges the snapshot of version r + 2: each one newer than the vault it meets.
    std::vector<std::string> sealed;
    sealed.reserve(static_cast<std::size_t>(state.max_iterations));
    for (std::int64_t r = 0; r < state.max_iterations; ++r)
        sealed.push_back(*CredentialVault::sealSnapshot(fiveThousand(r + 2), b.key));
    std::size_t round = 0;
    for (auto _ : state) {
        auto report = b.vault->mergeRemoteSealed(sealed[round++]);
        if (!report || report->updatedProfiles != kProfiles) state.SkipWithError("merge did not update");
        benchmark::DoNotOptimize(report);
        state.PauseTiming();
        b.settle();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_MergeFiveThousandIntoFiveThousand)->Unit(benchmark::kMillisecond)->Iterations(kMergeRounds);

void BM_SyncFormFiveThousand(benchmark::State& state) {
    BenchVault b;
    const bool includeCredentials = state.range(0) != 0;
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto form = b.vault->sealedSnapshotForSync(includeCredentials);
        if (!form) state.SkipWithError("no sync form");
        bytes = form ? form->size() : 0;
        benchmark::DoNotOptimize(form);
    }
    state.counters["formBytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_SyncFormFiveThousand)
    ->Arg(1)
    ->Arg(0)
    ->ArgName("credentials")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(kSyncFormRounds);

}  // namespace
