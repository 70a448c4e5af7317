// Connection records at the sizes a large vault reaches: folding 10,000 profiles of which 20 % are
// copies, reading and writing 1,000 profiles as the vault document holds them, and importing an
// OpenSSH configuration of 5,000 Host blocks. Times are per whole batch (ms).

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "ZorvShared/API/BackendCoding.hpp"
#include "ZorvShared/Connections/ConnectionProfileDedupe.hpp"
#include "ZorvShared/Connections/SSHConfigImporter.hpp"

namespace {

using zorv::ConnectionCredential;
using zorv::ConnectionProfile;

ConnectionProfile sampleProfile(int i, int endpoint) {
    ConnectionProfile::Options options;
    const auto kind = static_cast<ConnectionProfile::Kind>(endpoint % 3);
    if (kind == ConnectionProfile::Kind::rdp) {
        options.rdpDomain = "CORP";
        options.rdpAcceptedCertFingerprints = std::map<std::string, std::string>{
            {"host" + std::to_string(endpoint) + ":3389", std::string(64, 'a')}};
    } else if (kind == ConnectionProfile::Kind::ssh) {
        options.sshUsePrivateKey = true;
        options.sshInitialCommand = "tmux attach";
    } else {
        options.vncViewOnly = false;
        options.vncCompressionLevel = 6;
    }
    options.unknownFields["futureOption"] = zorv::LosslessJSONValue::string("kept");
    return ConnectionProfile("profile-" + std::to_string(i), "Server " + std::to_string(endpoint % 997), kind,
                             " Host" + std::to_string(endpoint) + ".Example.LAN ", zorv::defaultPort(kind),
                             std::string("admin"), options, 1 + i % 4,
                             zorv::wire::Date(std::chrono::seconds(1'700'000'000 + i)), {});
}

// 10,000 profiles over 8,000 endpoints: the last 2,000 repeat earlier endpoints.
void BM_Dedupe10kWith20PercentCopies(benchmark::State& state) {
    std::vector<ConnectionProfile> profiles;
    std::map<std::string, ConnectionCredential> credentials;
    for (int i = 0; i < 10'000; ++i) {
        const int endpoint = i < 8'000 ? i : (i - 8'000) * 4;
        profiles.push_back(sampleProfile(i, endpoint));
        if (i % 2 == 0) credentials[profiles.back().id].password = zorv::SecretBytes("secret");
    }
    for (auto _ : state) {
        auto result = zorv::ConnectionProfileDedupe::dedupe(profiles, credentials);
        if (result.removedProfileIds.size() != 2'000) state.SkipWithError("wrong fold count");
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_Dedupe10kWith20PercentCopies)->Unit(benchmark::kMillisecond);

std::vector<ConnectionProfile> thousandProfiles() {
    std::vector<ConnectionProfile> profiles;
    for (int i = 0; i < 1'000; ++i) profiles.push_back(sampleProfile(i, i));
    return profiles;
}

void BM_Encode1kProfiles(benchmark::State& state) {
    const auto profiles = thousandProfiles();
    for (auto _ : state) {
        auto text = zorv::wire::encodeJson(profiles, zorv::backendCoding);
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_Encode1kProfiles)->Unit(benchmark::kMillisecond);

void BM_Decode1kProfiles(benchmark::State& state) {
    const std::string text = zorv::wire::encodeJson(thousandProfiles(), zorv::backendCoding).value();
    for (auto _ : state) {
        auto profiles = zorv::wire::decodeJson<std::vector<ConnectionProfile>>(text, zorv::backendCoding);
        if (!profiles || profiles->size() != 1'000) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(profiles);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_Decode1kProfiles)->Unit(benchmark::kMillisecond);

void BM_ParseOpenSSHConfig5kBlocks(benchmark::State& state) {
    std::string config = "Include ~/.ssh/config.d/*\n";
    for (int i = 0; i < 5'000; ++i) {
        const std::string n = std::to_string(i);
        if (i % 50 == 0) {
            config += "Host *.zone" + n + "\n  User ops\n";
            continue;
        }
        config += "Host web" + n + " alias" + n + "\n  HostName 10.0." + std::to_string(i / 250) + "." +
                  std::to_string(i % 250) + "\n  User deploy\n  Port " + std::to_string(2000 + i % 100) +
                  "\n  IdentityFile \"~/.ssh/keys/id  " + n + "\"\n  # rotated quarterly\n";
        if (i % 10 == 0) config += "  ProxyJump bastion" + n + "\n";
    }
    for (auto _ : state) {
        auto result = zorv::SSHConfigImporter::parse(config);
        if (result.hosts.size() != 4'900) state.SkipWithError("wrong host count");
        benchmark::DoNotOptimize(result);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(config.size()));
}
BENCHMARK(BM_ParseOpenSSHConfig5kBlocks)->Unit(benchmark::kMillisecond);

}  // namespace
