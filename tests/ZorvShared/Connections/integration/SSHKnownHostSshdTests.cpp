// The host-key rules against a real OpenSSH server on loopback: a private sshd with a throwaway
// host key and configuration, whose presented key ssh-keyscan reads and ssh-keygen fingerprints.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ZorvShared/Connections/SSHVault.hpp"
#include "agent/LoopbackPort.hpp"
#include "support/EndChild.hpp"

extern char** environ;

namespace zorv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Kind = SSHKnownHostValidation::Kind;

constexpr const char* kSshd = "/usr/sbin/sshd";  // sshd re-executes itself and wants an absolute path

std::string quoted(const fs::path& p) {
    return "'" + p.string() + "'";
}

// Runs a command of this test's own making; its standard output, or nothing when it failed.
std::optional<std::string> run(const std::string& command) {
    std::FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
    if (!pipe) return std::nullopt;
    std::string out;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    const int status = ::pclose(pipe);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return out;
}

bool makeHostKey(const fs::path& key) {
    fs::remove(key);
    fs::remove(key.string() + ".pub");
    return run("ssh-keygen -q -t ed25519 -N '' -C zorv-test -f " + quoted(key)).has_value();
}

// "SHA256:…" of the first key in a file of OpenSSH public-key lines.
std::optional<std::string> fingerprintOf(const fs::path& publicKeys) {
    auto out = run("ssh-keygen -l -E sha256 -f " + quoted(publicKeys));
    if (!out) return std::nullopt;
    std::istringstream words(*out);
    std::string bits, fingerprint;
    words >> bits >> fingerprint;
    return fingerprint;
}

// One sshd -D on 127.0.0.1:port, stopped when this goes.
class PrivateSshd {
public:
    static std::unique_ptr<PrivateSshd> start(const fs::path& config, std::string& why) {
        int pipeFds[2];
        if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
            why = "no pipe";
            return nullptr;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        const std::string configPath = config.string();
        std::vector<char*> argv{const_cast<char*>(kSshd),
                                const_cast<char*>("-D"),
                                const_cast<char*>("-e"),
                                const_cast<char*>("-f"),
                                const_cast<char*>(configPath.c_str()),
                                nullptr};
        pid_t pid = -1;
        const int rc = ::posix_spawn(&pid, kSshd, &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipeFds[1]);
        if (rc != 0) {
            ::close(pipeFds[0]);
            why = "cannot run " + std::string(kSshd);
            return nullptr;
        }
        auto server = std::unique_ptr<PrivateSshd>(new PrivateSshd(pid, pipeFds[0]));
        if (!server->waitListening(why)) return nullptr;
        return server;
    }

    ~PrivateSshd() {
        testing::endChild(pid_);
        ::close(log_);
    }

private:
    PrivateSshd(pid_t pid, int log) : pid_(pid), log_(log) {}

    // sshd says "Server listening on 127.0.0.1 port N." once its socket is bound.
    bool waitListening(std::string& why) {
        std::string seen;
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (seen.find("Server listening on") == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd p{log_, POLLIN, 0};
            char buffer[512];
            ssize_t n = 0;
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) != 1 ||
                (n = ::read(log_, buffer, sizeof buffer)) <= 0) {
                why = "sshd did not start: " + seen;
                return false;
            }
            seen.append(buffer, static_cast<std::size_t>(n));
        }
        return true;
    }

    pid_t pid_;
    int log_;
};

class SSHKnownHostAgainstSshd : public ::testing::Test {
protected:
    void SetUp() override {
        if (::access(kSshd, X_OK) != 0 || !run("command -v ssh-keyscan") || !run("command -v ssh-keygen")) {
            skipLoudly("OpenSSH is not installed (openssh-server, openssh-client)");
            return;
        }
        // As root, sshd insists on its privilege-separation directory, which the package's service
        // would make at boot.
        if (::geteuid() == 0 && !fs::exists("/run/sshd")) ::mkdir("/run/sshd", 0755);
        dir_ = fs::temp_directory_path() / ("zorv-sshd-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        port_ = testing::unusedLoopbackPort();
        ASSERT_NE(port_, 0);
        std::ofstream(dir_ / "sshd_config")
            << "Port " << port_ << "\nListenAddress 127.0.0.1\nHostKey " << (dir_ / "host_ed25519").string()
            << "\nPidFile none\nUsePAM no\nPasswordAuthentication no\n"
               "KbdInteractiveAuthentication no\nLogLevel INFO\n";
        ASSERT_TRUE(makeHostKey(dir_ / "host_ed25519"));
    }
    void TearDown() override {
        sshd_.reset();
        if (!dir_.empty()) fs::remove_all(dir_);
    }

    void skipLoudly(const std::string& why) {
        std::cerr << "*** SKIPPED: the sshd host-key scenario did not run: " << why << " ***\n";
        GTEST_SKIP() << why;
    }

    // Starts sshd on the configured port; false (the test skipped) when it cannot run here.
    bool startSshd() {
        std::string why;
        sshd_ = PrivateSshd::start(dir_ / "sshd_config", why);
        if (!sshd_) skipLoudly(why);
        return sshd_ != nullptr;
    }

    // The key the server presents, as one OpenSSH public-key line, and its fingerprint.
    std::pair<std::string, std::string> presentedKey() {
        auto scan = run("ssh-keyscan -T 10 -t ed25519 -p " + std::to_string(port_) + " 127.0.0.1");
        EXPECT_TRUE(scan) << "ssh-keyscan failed";
        // "[127.0.0.1]:port ssh-ed25519 AAAA…": the key is everything after the host field.
        std::string line = scan ? scan->substr(0, scan->find('\n')) : std::string();
        line = line.substr(line.find(' ') + 1);
        std::ofstream(dir_ / "presented.pub") << line << "\n";
        auto fingerprint = fingerprintOf(dir_ / "presented.pub");
        EXPECT_TRUE(fingerprint);
        return {line, fingerprint.value_or("")};
    }

    ConnectionProfile profile(bool strict) const {
        ConnectionProfile::Options options;
        if (strict) {
            SSHProfileSettings s;
            s.strictHostKeyChecking = true;
            options.ssh = s;
        }
        return ConnectionProfile("p", "Loopback", ConnectionProfile::Kind::ssh, "127.0.0.1", port_, "tester",
                                 options, 1, wire::Date(1'700'000'000s), {});
    }

    fs::path dir_;
    std::uint16_t port_ = 0;
    std::unique_ptr<PrivateSshd> sshd_;
};

TEST_F(SSHKnownHostAgainstSshd, FirstUseTrustMismatchAndRevocation) {
    if (!startSshd()) return;
    const wire::Date t1(1'800'000'000s), t2 = t1 + 60s, t3 = t1 + 120s;
    const auto [publicKey, fingerprint] = presentedKey();
    ASSERT_EQ(fingerprint, fingerprintOf(dir_ / "host_ed25519.pub")) << "ssh-keyscan read another server";
    const auto keyType = SSHVault::keyType(publicKey);
    ASSERT_EQ(keyType, "ssh-ed25519");

    SSHVault vault;
    const auto first = vault.validateKnownHost(profile(false), fingerprint, publicKey, keyType, t1);
    EXPECT_EQ(first.kind, Kind::firstUse);
    EXPECT_EQ(first.host.id, "ssh_known_host_p");
    EXPECT_EQ(first.host.fingerprintSHA256, fingerprint);
    EXPECT_FALSE(first.permitsSessionOpen());
    EXPECT_EQ(vault.validateKnownHost(profile(true), fingerprint, publicKey, keyType, t1).kind,
              Kind::missingRequired);

    vault.upsertKnownHost(profile(false), fingerprint, publicKey, keyType, "trusted", t1);
    const auto trusted = vault.validateKnownHost(profile(true), fingerprint, publicKey, keyType, t2);
    EXPECT_EQ(trusted.kind, Kind::trusted);
    EXPECT_TRUE(trusted.permitsSessionOpen());
    EXPECT_EQ(trusted.host.lastVerifiedAt, t2);

    // The server gets a new host key.
    sshd_.reset();
    ASSERT_TRUE(makeHostKey(dir_ / "host_ed25519"));
    if (!startSshd()) return;
    const auto [newKey, newFingerprint] = presentedKey();
    ASSERT_NE(newFingerprint, fingerprint);
    const auto changed = vault.validateKnownHost(profile(false), newFingerprint, newKey, keyType, t3);
    EXPECT_EQ(changed.kind, Kind::mismatch);
    EXPECT_EQ(changed.expected().fingerprintSHA256, fingerprint);
    ASSERT_TRUE(changed.actual);
    EXPECT_EQ(changed.actual->fingerprintSHA256, newFingerprint);
    EXPECT_FALSE(changed.permitsSessionOpen());

    vault.knownHosts.at(0).trustState = "revoked";
    EXPECT_EQ(vault.validateKnownHost(profile(false), newFingerprint, newKey, keyType, t3).kind,
              Kind::revoked);
    EXPECT_EQ(vault.validateKnownHost(profile(false), fingerprint, publicKey, keyType, t3).kind,
              Kind::revoked);
}

}  // namespace
}  // namespace zorv
