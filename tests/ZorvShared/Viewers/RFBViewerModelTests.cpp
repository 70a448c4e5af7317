#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <cmath>

#include "Platform/Clock.hpp"
#include "Platform/Pasteboard.hpp"
#include "ZorvShared/Viewers/RFBViewerModel.hpp"
#include "http/RunTask.hpp"
#include "rfb/PipeRFBTransport.hpp"
#include "rfb/RFBEncoders.hpp"
#include "Vault/VaultTestSupport.hpp"

namespace zorv {
namespace {

namespace asio = boost::asio;
using testing::PipeRFBTransport;
using testing::runTask;
using namespace std::chrono_literals;

using testing::rfb::be16;
using testing::rfb::be32;

// A server that accepts None and has a screen of the given size.
std::string noneServer(int w, int h) {
    std::string pf;
    for (auto b : RFBPixelFormat::bgra32.wireBytes()) pf.push_back(static_cast<char>(b));
    return "RFB 003.008\n" + std::string("\x01\x01", 2) + be32(0) + be16(w) + be16(h) + pf + be32(4) + "desk";
}

class RFBViewerModelTest : public ::testing::Test {
protected:
    asio::io_context io;
    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
    std::shared_ptr<InMemoryCredentialLookup> lookup = std::make_shared<InMemoryCredentialLookup>();
    std::shared_ptr<InMemoryPasteboard> pasteboard = std::make_shared<InMemoryPasteboard>();
    std::vector<std::shared_ptr<PipeRFBTransport>> pipes;
    std::vector<Duration> providerCalls;
    ConnectionProfile profile;
    bool started = false;

    RFBViewerModelTest() {
        profile.id = "p1";
        profile.kind = ConnectionProfile::Kind::vnc;
        profile.host = "vnc.local";
        profile.port = 5900;
    }
    std::shared_ptr<RFBViewerModel> make(bool withProvider) {
        RFBViewerModel::TransportProvider provider;
        if (withProvider)
            provider = [this]() -> Task<std::shared_ptr<RFBTransport>> {
                providerCalls.push_back(clock->monotonic());
                pipes.push_back(std::make_shared<PipeRFBTransport>(io.get_executor()));
                co_return pipes.back();
            };
        std::shared_ptr<RFBTransport> fixed;
        if (!withProvider) {
            pipes.push_back(std::make_shared<PipeRFBTransport>(io.get_executor()));
            fixed = pipes.back();
        }
        return RFBViewerModel::create({io.get_executor(), clock, nullptr, pasteboard, lookup}, profile, fixed,
                                      provider);
    }
    void start(const std::shared_ptr<RFBViewerModel>& m) {
        started = false;
        asio::co_spawn(
            io,
            [this, m]() -> Task<void> {
                co_await m->start();
                started = true;
            },
            asio::detached);
        settle();
    }
    void settle() {
        io.restart();
        io.poll();
    }
    static std::string reason(const RFBState& s) {
        const auto* d = std::get_if<RFBState::Disconnected>(&s.value);
        return d && d->reason ? *d->reason : "(none)";
    }
    // Pointer events the client wrote: (buttons, x, y).
    static std::vector<std::tuple<int, int, int>> pointers(const PipeRFBTransport& p) {
        std::vector<std::tuple<int, int, int>> out;
        for (const auto& w : p.writes)
            if (w.size() == 6 && w[0] == '\x05')
                out.emplace_back(static_cast<unsigned char>(w[1]),
                                 (static_cast<unsigned char>(w[2]) << 8) | static_cast<unsigned char>(w[3]),
                                 (static_cast<unsigned char>(w[4]) << 8) | static_cast<unsigned char>(w[5]));
        return out;
    }
};

TEST_F(RFBViewerModelTest, ConnectsWithTheStoredCredentialAndFollowsTheStreams) {
    ConnectionCredential stored;
    stored.vncPassword = SecretBytes("pw");
    lookup->credentials["p1"] = stored;
    auto m = make(false);
    int changes = 0;
    m->onChange = [&] { ++changes; };
    start(m);
    ASSERT_TRUE(m->client());
    EXPECT_EQ(m->client()->credential().vncPassword, stored.vncPassword);
    pipes[0]->feed(noneServer(1919, 1079));
    settle();
    EXPECT_TRUE(started);
    EXPECT_EQ(m->state(), (RFBState{RFBState::Connected{"desk", 1919, 1079}}));
    EXPECT_EQ(m->frameBuffer().width(), 1919);
    EXPECT_EQ(m->frameTick(), 1u);
    EXPECT_GT(changes, 0);

    // A pointer in the unit square lands on the frame buffer, halves rounded away from zero; the
    // far edge is the width itself.
    m->sendPointer(0.5, 0.5, 1);
    m->sendPointer(1.0, 1.0, 0);
    m->sendPointer(std::nan(""), 0.5, 0);  // not a number: nothing sent
    settle();
    EXPECT_EQ(pointers(*pipes[0]), (std::vector<std::tuple<int, int, int>>{{1, 960, 540}, {0, 1919, 1079}}));

    // Server cut text replaces the pasteboard's content.
    pipes[0]->feed(std::string("\x03\0\0\0", 4) + be32(2) + "hi");
    settle();
    EXPECT_EQ(pasteboard->data(PasteboardType::string), "hi");

    // stop() ends the client; a later start() makes a new one and the picture survives.
    auto first = m->client();
    m->stop();
    settle();
    EXPECT_FALSE(m->client());
    EXPECT_FALSE(first->isRunning());
    EXPECT_TRUE(pipes[0]->isClosed());
    EXPECT_EQ(m->frameBuffer().width(), 1919);
}

TEST_F(RFBViewerModelTest, PointerBeforeThePictureSendsNothing) {
    auto m = make(false);
    start(m);
    m->sendPointer(0.5, 0.5, 1);
    settle();
    EXPECT_TRUE(pointers(*pipes[0]).empty());
}

TEST_F(RFBViewerModelTest, TunnelFailureIsRetriedOnceWithAFreshTransport) {
    auto m = make(true);
    start(m);
    ASSERT_EQ(pipes.size(), 1u);
    clock->advance(22s, io);
    EXPECT_FALSE(started);
    ASSERT_EQ(pipes.size(), 1u);
    clock->advance(400ms, io);
    settle();
    ASSERT_EQ(pipes.size(), 2u);
    EXPECT_EQ(providerCalls[1] - providerCalls[0], 22s + 400ms);
    EXPECT_TRUE(std::holds_alternative<RFBState::Handshaking>(m->state().value));  // the second client
    clock->advance(22s, io);
    settle();
    EXPECT_TRUE(started);
    EXPECT_EQ(pipes.size(), 2u);
    EXPECT_EQ(reason(m->state()), RFBClient::timeoutReason);
}

TEST_F(RFBViewerModelTest, WithoutAProviderAFailureIsFinal) {
    auto m = make(false);
    start(m);
    clock->advance(22s, io);
    settle();
    EXPECT_TRUE(started);
    EXPECT_EQ(reason(m->state()), RFBClient::timeoutReason);
    EXPECT_TRUE(m->client());  // kept until stop()
}

TEST_F(RFBViewerModelTest, WrongPasswordShowsTheServersReason) {
    ConnectionCredential stored;
    stored.vncPassword = SecretBytes("wrong");
    lookup->credentials["p1"] = stored;
    auto m = make(false);
    start(m);
    pipes[0]->feed("RFB 003.008\n" + std::string("\x01\x02", 2) + std::string(16, 'c') + be32(1) + be32(14) +
                   "Password wrong");
    settle();
    EXPECT_TRUE(started);
    EXPECT_EQ(reason(m->state()), "VNC authentication failed: Password wrong");
}

class RFBViewerModelVaultTest : public vaulttest::VaultFixture {
protected:
    // The client a model makes when started with these dependencies and this profile.
    std::shared_ptr<RFBClient> clientOf(RFBViewerModel::Deps deps, const ConnectionProfile& p) {
        auto m = RFBViewerModel::create(std::move(deps), p, std::make_shared<PipeRFBTransport>(io.get_executor()));
        asio::co_spawn(io, m->start(), asio::detached);
        io.restart();
        io.poll();
        auto client = m->client();
        m->stop();
        io.restart();
        io.poll();
        return client;
    }
};

// The vault given to a viewer is where its saved VNC password comes from, under the profile's id; a
// lookup the embedder gives in its place wins, and a profile with nothing saved gets the empty
// credential.
TEST_F(RFBViewerModelVaultTest, TheVaultIsTheViewersSourceOfTheSavedPassword) {
    auto vault = openVault();
    ASSERT_TRUE(vault);
    ConnectionProfile vnc;
    vnc.id = "vnc-1";
    vnc.kind = ConnectionProfile::Kind::vnc;
    vnc.host = "vnc.local";
    vnc.port = 5900;
    ConnectionCredential saved;
    saved.vncPassword = SecretBytes("from-vault");
    vault->upsert(vnc, saved);

    auto fromVault = clientOf({io.get_executor(), clock, vault, nullptr}, vnc);
    ASSERT_TRUE(fromVault);
    EXPECT_EQ(fromVault->credential().vncPassword, saved.vncPassword);

    auto embedder = std::make_shared<InMemoryCredentialLookup>();
    embedder->credentials["vnc-1"].vncPassword = SecretBytes("from-embedder");
    auto fromEmbedder = clientOf({io.get_executor(), clock, vault, nullptr, embedder}, vnc);
    ASSERT_TRUE(fromEmbedder);
    EXPECT_EQ(fromEmbedder->credential().vncPassword, SecretBytes("from-embedder"));

    ConnectionProfile unsaved = vnc;
    unsaved.id = "vnc-2";
    auto nothingSaved = clientOf({io.get_executor(), clock, vault, nullptr}, unsaved);
    ASSERT_TRUE(nothingSaved);
    EXPECT_FALSE(nothingSaved->credential().vncPassword);

    // Given neither a vault nor a lookup, a viewer reads the process's shared vault.
    CredentialVault::setShared(vault);
    auto fromShared = clientOf({io.get_executor(), clock, nullptr, nullptr}, vnc);
    CredentialVault::setShared(nullptr);
    ASSERT_TRUE(fromShared);
    EXPECT_EQ(fromShared->credential().vncPassword, saved.vncPassword);
}

}  // namespace
}  // namespace zorv
