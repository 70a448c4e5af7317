// The host's own X connections in the tray form's process: Qt on its xcb platform beside them. Qt's
// platform plugin installs Xlib's one process-wide I/O error handler of its own, which ends the
// process; a connection of the host's to another X server (a session's private one) that is cut off
// or whose server goes must still only read lost, whichever of the two started first. Qt's own
// connection keeps Qt's answer. Each case runs in a child process, so that a process that ends
// shows as a failure here.

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QWidget>

#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "Platform/X11/XDisplayConnection.hpp"
#include "support/PrivateXServer.hpp"

namespace zorv::testing {
namespace {

using x11::XDisplayConnection;

// How the process starts: as the tray program does (its own look at the desktop's display, then
// Qt, which the program follows by claiming Xlib's handler back), with the connection to the
// second server made after Qt or already before it; or Qt first.
enum class Order { hostFirst, connectedBeforeQt, qtFirst };
// How the connection to the second server goes.
enum class Ending { cutOff, serverKilled };

// The child's whole run: ends the process with 0 once the connection reads lost and Qt still works;
// any other status names the step that failed.
[[noreturn]] void loseAConnectionBesideQt(PrivateXServer& second, Order order, Ending ending) {
    if (order != Order::qtFirst && !XDisplayConnection::open("")) std::_Exit(4);
    XDisplayConnection connection;
    if (order == Order::connectedBeforeQt) connection = XDisplayConnection::open(second.name());
    static int argc = 1;
    static char name[] = "zorv_host_x11_qt_tests";
    static char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    if (QGuiApplication::platformName() != "xcb") {
        std::fprintf(stderr, "Qt runs on %s, not xcb\n", qPrintable(QGuiApplication::platformName()));
        std::_Exit(5);
    }
    if (order != Order::qtFirst) XDisplayConnection::claimIoErrorHandler();
    if (order != Order::connectedBeforeQt) connection = XDisplayConnection::open(second.name());
    if (!connection) std::_Exit(6);
    if (ending == Ending::cutOff) {
        connection.cutOff();
        // Used after the cut, as a session's teardown does.
        XNoOp(connection.get());
        (void)connection.pump();
        XSync(connection.get(), False);
    } else {
        second.kill(SIGKILL);
        for (int i = 0; i < 100 && connection.pump(); ++i) ::usleep(20000);
    }
    if (!connection.lost()) {
        std::fputs("the connection does not read lost\n", stderr);
        std::_Exit(7);
    }
    // Qt's own connection still serves.
    QWidget window;
    window.show();
    app.processEvents();
    connection.reset();
    std::_Exit(0);
}

struct Case {
    const char* name;
    Order order;
    Ending ending;
};

class XConnectionBesideQt : public ::testing::TestWithParam<Case> {};

TEST_P(XConnectionBesideQt, TheProcessLivesAndTheConnectionReadsLost) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "SKIPPED LOUDLY: no X display (Xvfb is not installed)";
    // Made here, not in the child: a server the child started would outlive it, holding the pipe
    // the child's end is read from.
    PrivateXServer second(64, 64);
    ASSERT_TRUE(second.started());
    GTEST_FLAG_SET(death_test_style, "fast");
    EXPECT_EXIT(loseAConnectionBesideQt(second, GetParam().order, GetParam().ending), ::testing::ExitedWithCode(0),
                "");
}

INSTANTIATE_TEST_SUITE_P(, XConnectionBesideQt,
                         ::testing::Values(Case{"HostFirstCutOff", Order::hostFirst, Ending::cutOff},
                                           Case{"HostFirstServerKilled", Order::hostFirst, Ending::serverKilled},
                                           Case{"ConnectedBeforeQtCutOff", Order::connectedBeforeQt, Ending::cutOff},
                                           Case{"ConnectedBeforeQtServerKilled", Order::connectedBeforeQt,
                                                Ending::serverKilled},
                                           Case{"QtFirstCutOff", Order::qtFirst, Ending::cutOff},
                                           Case{"QtFirstServerKilled", Order::qtFirst, Ending::serverKilled}),
                         [](const auto& test) { return std::string(test.param.name); });

// Qt's own connection, its server killed: ends the process as Qt does, after a connection of the
// host's was made before Qt and one after.
[[noreturn]] void loseQtsOwnConnection(PrivateXServer& server) {
    if (!XDisplayConnection::open(server.name())) std::_Exit(4);
    ::setenv("DISPLAY", server.name().c_str(), 1);
    static int argc = 1;
    static char name[] = "zorv_host_x11_qt_tests";
    static char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    auto mine = XDisplayConnection::open(server.name());
    server.kill(SIGKILL);
    for (int i = 0; i < 200; ++i) {
        app.processEvents();
        ::usleep(20000);
    }
    std::_Exit(0);
}

TEST(XConnectionBesideQtOwn, QtsOwnConnectionLostEndsTheProcessAsQtDoes) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "SKIPPED LOUDLY: no X display (Xvfb is not installed)";
    PrivateXServer server(64, 64);
    ASSERT_TRUE(server.started());
    GTEST_FLAG_SET(death_test_style, "fast");
    EXPECT_EXIT(loseQtsOwnConnection(server), ::testing::ExitedWithCode(1), "The X11 connection broke");
}

}  // namespace
}  // namespace zorv::testing
