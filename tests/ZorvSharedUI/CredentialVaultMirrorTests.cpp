#include <gtest/gtest.h>

#include <QApplication>

#include "UiTestSupport.hpp"
#include "ZorvShared/Vault/Views/CredentialVaultMirror.hpp"
#include "tests/Vault/VaultTestSupport.hpp"

namespace zorv {
namespace {

using namespace vaulttest;

// A vault on the test's io_context and a mirror of it; both loops are turned by hand.
class VaultMirrorTest : public VaultFixture {
protected:
    void SetUp() override {
        uitest::app();
        VaultFixture::SetUp();
        vault = openVault();
    }
    // Turns the vault's executor and the Qt event loop until pred holds.
    template <class Pred>
    void settle(Pred pred) {
        drive([&] {
            QApplication::processEvents();
            return pred();
        });
    }
    std::shared_ptr<CredentialVault> vault;
};

TEST_F(VaultMirrorTest, MirrorsEveryChangeOnceAndRunsContinuationsAfterTheRefresh) {
    CredentialVaultMirror mirror(vault, io.get_executor());
    int refreshes = 0;
    mirror.addListener([&] { ++refreshes; });
    settle([&] { return mirror.hasState(); });
    EXPECT_TRUE(mirror.state().profiles.empty());
    EXPECT_TRUE(mirror.state().isUnlocked);
    ASSERT_EQ(refreshes, 1);

    // One operation announces profiles, tombstones and the change counter: one refresh, and the
    // continuation already reads what the job left.
    std::optional<std::size_t> seenInContinuation;
    mirror.run([&](CredentialVault& v) -> std::function<void()> {
        v.upsert(profile("a", "Alpha"), password("pw"));
        return [&] { seenInContinuation = mirror.state().profiles.size(); };
    });
    settle([&] { return seenInContinuation.has_value(); });
    EXPECT_EQ(*seenInContinuation, 1u);
    for (int i = 0; i < 5; ++i) {
        io.restart();
        io.run_for(std::chrono::milliseconds(2));
        QApplication::processEvents();
    }
    EXPECT_EQ(refreshes, 2);

    // A change made on the vault's side by someone else reaches the mirror too.
    vault->updateSSHVault([](SSHVault& ssh) { ssh.snippets.push_back({"s1", "Title", "ls", {}, {}, 1, at(1)}); });
    settle([&] { return mirror.state().sshVault.snippets.size() == 1; });
    EXPECT_EQ(mirror.state().profiles.front().name, "Alpha");
    EXPECT_GT(mirror.state().changeCounter, 0);
}

TEST_F(VaultMirrorTest, ADestroyedMirrorDropsItsRefreshesAndContinuations) {
    bool continued = false;
    {
        CredentialVaultMirror mirror(vault, io.get_executor());
        mirror.run([&](CredentialVault& v) -> std::function<void()> {
            v.upsert(profile("a", "Alpha"));
            return [&] { continued = true; };
        });
    }
    // The queued job still runs on the vault; nothing reaches the dead mirror, and later changes are
    // not observed any more.
    settle([&] { return vault->profiles().size() == 1; });
    vault->upsert(profile("b", "Beta", 3390));
    for (int i = 0; i < 5; ++i) {
        io.restart();
        io.run_for(std::chrono::milliseconds(2));
        QApplication::processEvents();
    }
    EXPECT_FALSE(continued);
    EXPECT_EQ(vault->profiles().size(), 2u);
}

}  // namespace
}  // namespace zorv
