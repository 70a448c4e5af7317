// What the desktop grants the host, against a private Xvfb and a private PulseAudio server started
// by the test's wrappers: screen capture and input injection through X, audio input and its device
// list through PulseAudio, and nothing when either server is missing.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "Zorv_Host/App/Permissions.hpp"
#include "support/PrivateXServer.hpp"

namespace zorv::testing {
namespace {

TEST(DesktopAccess, XServerGrantsCaptureAndInput) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X server (Xvfb is not installed)";
    auto access = makeDesktopPrivacyAccess();
    EXPECT_TRUE(access->screenCaptureAvailable());
    EXPECT_TRUE(access->inputInjectionAvailable());

    auto missing = makeDesktopPrivacyAccess(":4242");
    EXPECT_FALSE(missing->screenCaptureAvailable());
    EXPECT_FALSE(missing->inputInjectionAvailable());
}

// Capture grabs through shared memory: a server without it grants input, not capture, as the
// host's status and its sessions see it.
TEST(DesktopAccess, AServerWithoutSharedMemoryGrantsInputButNoCapture) {
    PrivateXServer server(640, 480, PrivateXServer::Kind::xvfb, false);
    if (!server.started()) GTEST_SKIP() << "SKIPPED LOUDLY: no Xvfb";
    auto access = makeDesktopPrivacyAccess(server.name());
    EXPECT_FALSE(access->screenCaptureAvailable());
    EXPECT_TRUE(access->inputInjectionAvailable());
}

TEST(DesktopAccess, PulseAudioListsItsSourcesByName) {
    if (!std::getenv("PULSE_SERVER")) GTEST_SKIP() << "no PulseAudio server (pulseaudio is not installed)";
    Permissions permissions(makeDesktopPrivacyAccess(), nullptr);
    EXPECT_TRUE(permissions.requestMicrophoneAccess());
    EXPECT_EQ(permissions.microphoneAuthorization(), MicrophoneAuthorization::authorized);
    const auto devices = permissions.audioInputDevices();
    ASSERT_FALSE(devices.empty());
    // The null sink's monitor: the loopback device the host's audio setup looks for, by its name.
    EXPECT_TRUE(std::any_of(devices.begin(), devices.end(),
                            [](const AudioInputDeviceInfo& d) { return d.name.find("Monitor of") == 0; }));
    for (const auto& d : devices) EXPECT_FALSE(d.name.empty());
}

// A machine without an audio server has refused nothing: its microphone is optional and may be
// asked for again.
TEST(DesktopAccess, NoAudioServerIsNoRefusal) {
    Permissions unreachable(makeDesktopPrivacyAccess("", "unix:/nonexistent/zorv-pulse"), nullptr);
    EXPECT_FALSE(unreachable.requestMicrophoneAccess());
    EXPECT_TRUE(unreachable.audioInputDevices().empty());
    EXPECT_EQ(unreachable.microphoneAuthorization(), MicrophoneAuthorization::notDetermined);
}

}  // namespace
}  // namespace zorv::testing
