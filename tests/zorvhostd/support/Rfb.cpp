#include "zorvhostd/support/Rfb.hpp"

#include "zorvhostd/support/FakeRelay.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstdlib>
#include <vector>

extern char** environ;

namespace zorv::hostd::test {

void XvncTest::SetUp() {
    if (!XvncServer::available())
        GTEST_SKIP() << "Xvnc and vncpasswd are not installed (tigervnc-standalone-server, tigervnc-tools)";
    vncPort = unusedPort();
    xvnc = std::make_unique<XvncServer>(dir, vncPort);
    ASSERT_TRUE(xvnc->waitReady()) << "Xvnc did not start";
}

namespace {

std::uint32_t be32(const std::string& bytes, std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
    return v;
}
std::uint16_t be16(const std::string& bytes, std::size_t at) {
    return static_cast<std::uint16_t>((static_cast<unsigned char>(bytes[at]) << 8) |
                                      static_cast<unsigned char>(bytes[at + 1]));
}

// VNC authentication: DES of the challenge with the password, each key byte's bits mirrored.
// Triple DES with the key repeated is single DES and needs no legacy provider.
std::string vncAuthResponse(const std::string& challenge, const std::string& password) {
    unsigned char key[24] = {};
    for (std::size_t i = 0; i < 8 && i < password.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(password[i]), r = 0;
        for (int bit = 0; bit < 8; ++bit)
            if (c & (1 << bit)) r |= static_cast<unsigned char>(0x80 >> bit);
        key[i] = key[i + 8] = key[i + 16] = r;
    }
    std::string out(16, '\0');
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int len = 0;
    EVP_EncryptInit_ex(ctx, EVP_des_ede3_ecb(), nullptr, key, nullptr);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &len,
                      reinterpret_cast<const unsigned char*>(challenge.data()), 16);
    EVP_CIPHER_CTX_free(ctx);
    return out;
}

}  // namespace

void expectRfbSession(RfbStream& viewer) {
    ASSERT_EQ(viewer.read(12), "RFB 003.008\n");
    viewer.write("RFB 003.008\n");
    std::string count = viewer.read(1);
    ASSERT_EQ(count.size(), 1u);
    std::string types = viewer.read(static_cast<unsigned char>(count[0]));
    ASSERT_NE(types.find('\x02'), std::string::npos) << "VNC authentication not offered";
    viewer.write(std::string(1, '\x02'));
    std::string challenge = viewer.read(16);
    ASSERT_EQ(challenge.size(), 16u);
    viewer.write(vncAuthResponse(challenge, XvncServer::password));
    std::string result = viewer.read(4);
    ASSERT_EQ(result.size(), 4u);
    ASSERT_EQ(be32(result, 0), 0u) << "authentication failed";

    viewer.write(std::string(1, '\x01'));  // ClientInit, shared
    std::string serverInit = viewer.read(24);
    ASSERT_EQ(serverInit.size(), 24u);
    const std::uint16_t width = be16(serverInit, 0), height = be16(serverInit, 2);
    EXPECT_EQ(width, XvncServer::width);
    EXPECT_EQ(height, XvncServer::height);
    EXPECT_EQ(static_cast<unsigned char>(serverInit[4]), 32);  // bits per pixel
    const std::uint32_t nameLength = be32(serverInit, 20);
    ASSERT_LT(nameLength, 4096u);
    EXPECT_EQ(viewer.read(nameLength).size(), nameLength);

    // FramebufferUpdateRequest for the whole screen, not incremental.
    std::string request = {'\x03', '\x00', 0, 0, 0, 0};
    request += {static_cast<char>(width >> 8), static_cast<char>(width & 0xFF), static_cast<char>(height >> 8),
                static_cast<char>(height & 0xFF)};
    viewer.write(request);
    std::string update = viewer.read(4);
    ASSERT_EQ(update.size(), 4u);
    EXPECT_EQ(update[0], '\x00');  // FramebufferUpdate
    ASSERT_GE(be16(update, 2), 1);
    std::string rect = viewer.read(12);
    ASSERT_EQ(rect.size(), 12u);
    EXPECT_LE(be16(rect, 0) + be16(rect, 4), width);
    EXPECT_LE(be16(rect, 2) + be16(rect, 6), height);
}

}  // namespace zorv::hostd::test
