#pragma once
// A real VNC server for the daemon's end-to-end tests (TigerVNC's Xvnc on a loopback port, VNC
// authentication, from the shared test servers) and the viewer's side of an RFB session, spoken over whatever carries the bytes.

#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

#include "rfb/VncServers.hpp"
#include "zorvhostd/support/TestSupport.hpp"

namespace zorv::hostd::test {

// One Xvnc server on a private display with VNC authentication, killed with the object.
class XvncServer : public zorv::testing::XvncServer {
public:
    XvncServer(const TempDir& dir, std::uint16_t port) : zorv::testing::XvncServer(dir.path(), port) {}
};

// A test with an Xvnc of its own on `vncPort`, ready when the test body runs; skipped loudly where
// Xvnc is not installed. `log` captures the daemon's lines.
class XvncTest : public ::testing::Test {
protected:
    void SetUp() override;
    TempDir dir;
    LogCapture log;
    std::uint16_t vncPort = 0;
    std::unique_ptr<XvncServer> xvnc;
};

// The viewer's end of a byte stream. `read` returns exactly n bytes, or fewer when the stream
// ended or nothing came in time (the caller's assertions then fail).
class RfbStream {
public:
    virtual ~RfbStream() = default;
    virtual std::string read(std::size_t n) = 0;
    virtual void write(const std::string& bytes) = 0;
};

// Speaks the viewer's side against an XvncServer: version ("RFB 003.008\n" must come first), VNC
// authentication, initialisation, and one full framebuffer update. Reports through gtest
// assertions; check HasFatalFailure() afterwards.
void expectRfbSession(RfbStream& viewer);

}  // namespace zorv::hostd::test
