// The vault's two slow steps: one passphrase key derivation (PBKDF2-HMAC-SHA256, 600,000 rounds)
// and one save of a 1,000-profile vault (encode, seal, write the file atomically), as a save
// runs them. Times are per call (ms).

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "Platform/Files.hpp"
#include "VaultBenchData.hpp"
#include "ZorvShared/Vault/CredentialVault.hpp"

namespace {

using zorv::CredentialVault;
using zorv::SecretBytes;

void BM_DerivePassphraseKey(benchmark::State& state) {
    const std::string salt(16, '\x5a');
    for (auto _ : state) {
        auto key = CredentialVault::deriveKey("correct horse battery staple", salt,
                                              CredentialVault::passphraseIterations);
        benchmark::DoNotOptimize(key);
    }
}
BENCHMARK(BM_DerivePassphraseKey)->Unit(benchmark::kMillisecond);

CredentialVault::Snapshot thousandProfiles() {
    CredentialVault::Snapshot s;
    for (int i = 0; i < 1000; ++i) zorv::bench::addSampleConnection(s, i, 4);
    return s;
}

void BM_SaveThousandProfileVault(benchmark::State& state) {
    const auto snapshot = thousandProfiles();
    const SecretBytes key(std::string(32, 'k'));
    char pattern[] = "/tmp/zorv-vault-bench-XXXXXX";
    const std::filesystem::path folder = ::mkdtemp(pattern);
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto sealed = CredentialVault::sealSnapshot(snapshot, key);
        if (!sealed || !zorv::writeFileAtomically(folder / "vault.enc", *sealed))
            state.SkipWithError("save failed");
        bytes = sealed ? sealed->size() : 0;
    }
    state.counters["fileBytes"] = static_cast<double>(bytes);
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_SaveThousandProfileVault)->Unit(benchmark::kMillisecond);

}  // namespace
