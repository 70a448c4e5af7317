// The SSH vault at the size a heavy user reaches: 10,000 records (1,000 SSH profiles with ten
// records each), read and written as the vault document holds it, and the removal of 500 of those
// profiles' records one profile after another, as the credential vault does when it folds
// duplicates. Times are per whole batch (ms).

#include <chrono>
#include <string>

#include <benchmark/benchmark.h>

#include "Platform/Clock.hpp"
#include "ZorvShared/API/BackendCoding.hpp"
#include "ZorvShared/Connections/SSHVault.hpp"

namespace {

using namespace std::chrono_literals;
using zorv::SSHVault;

constexpr int kProfiles = 1000;

SSHVault sampleVault() {
    const zorv::wire::Date t(1'700'000'000s);
    SSHVault v;
    for (int i = 0; i < kProfiles; ++i) {
        const std::string p = "conn_" + std::to_string(i);
        v.identities.push_back({"ssh_identity_" + p, "Identity " + p, "admin", p, "ssh_key_" + p,
                                std::nullopt, std::nullopt, 1, t});
        v.keys.push_back({"ssh_key_" + p, "Key " + p,
                          "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAI" + std::string(40, 'k'),
                          "SHA256:" + std::string(43, 'f'), "ed25519", 256, "admin@" + p, p, 1, t});
        v.certificates.push_back({"ssh_cert_" + p,
                                  "Cert",
                                  "ssh_key_" + p,
                                  std::string(300, 'c'),
                                  "1",
                                  {"admin", "root"},
                                  t,
                                  t + 24h,
                                  1,
                                  t});
        v.knownHosts.push_back({"ssh_known_host_" + p, "host" + std::to_string(i) + ".example.org", 22,
                                "ssh-ed25519", "ssh-ed25519 AAAA" + std::string(64, 'h'),
                                "SHA256:" + std::string(43, 'h'), "trusted", t, t, 1, t});
        v.snippets.push_back(
            {"ssh_snippet_" + p, "Status", "systemctl status", std::nullopt, "ssh_package_" + p, 1, t});
        v.packages.push_back({"ssh_package_" + p, p + " snippets", {"ssh_snippet_" + p}, 1, t});
        v.portForwardRules.push_back({"ssh_forward_" + p, std::nullopt, "local", "127.0.0.1", 8000 + i % 1000,
                                      "db", 5432, true, 1, t});
        zorv::SSHJumpHostHop hop;
        hop.host = "bastion.example.org";
        hop.port = 22;
        hop.username = "jump";
        v.jumpHostChains.push_back({"ssh_jump_chain_" + p, p + " jump host", {hop}, 1, t});
        v.proxySettings.push_back({"ssh_proxy_" + p, p + " proxy", "socks5", "proxy.example.org", 1080,
                                   std::nullopt, std::nullopt, 1, t});
        v.connectionHistory.push_back(
            {"ssh_history_" + std::to_string(i), p, t, t, 0, 42, std::nullopt, std::nullopt, 1, t});
    }
    return v;
}

zorv::wire::CodingOptions options(const zorv::Clock& clock) {
    zorv::wire::CodingOptions o = zorv::backendCoding;
    o.clock = &clock;
    return o;
}

void BM_EncodeVault10k(benchmark::State& state) {
    const SSHVault vault = sampleVault();
    zorv::SystemClock clock;
    for (auto _ : state) {
        auto text = zorv::wire::encodeJson(vault, options(clock));
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_EncodeVault10k)->Unit(benchmark::kMillisecond);

void BM_DecodeVault10k(benchmark::State& state) {
    zorv::SystemClock clock;
    const std::string text = zorv::wire::encodeJson(sampleVault(), options(clock)).value();
    for (auto _ : state) {
        auto vault = zorv::wire::decodeJson<SSHVault>(text, options(clock));
        if (!vault) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(vault);
    }
}
BENCHMARK(BM_DecodeVault10k)->Unit(benchmark::kMillisecond);

void BM_RemoveRecordsOf500Profiles(benchmark::State& state) {
    const SSHVault full = sampleVault();
    for (auto _ : state) {
        state.PauseTiming();
        SSHVault vault = full;
        state.ResumeTiming();
        for (int i = 0; i < kProfiles; i += 2) vault.removeProfileScopedRecords("conn_" + std::to_string(i));
        benchmark::DoNotOptimize(vault);
    }
}
BENCHMARK(BM_RemoveRecordsOf500Profiles)->Unit(benchmark::kMillisecond);

}  // namespace
