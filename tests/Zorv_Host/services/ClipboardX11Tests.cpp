// The clipboard bridge over the real CLIPBOARD selection of an X server (a private Xvfb from
// run-with-xvfb.sh). The "other program" is a second pasteboard on its own X connection.

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <cstdlib>

#include "Platform/Encoding.hpp"
#include "Platform/X11/PasteboardX11.hpp"
#include "ZorvShared/HostServices/ClipboardBridge.hpp"

namespace zorv {
namespace {

using namespace std::chrono_literals;

class ClipboardX11Test : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X server (DISPLAY unset; install xvfb)";
        host_ = x11::connectPasteboard();
        other_ = x11::connectPasteboard();
        ASSERT_TRUE(host_ && other_) << "the X server did not answer or lacks XFixes";
    }

    boost::asio::io_context io_;
    std::shared_ptr<VirtualClock> clock_ = std::make_shared<VirtualClock>();
    std::shared_ptr<Pasteboard> host_, other_;
};

TEST_F(ClipboardX11Test, RoundTripThroughTheClipboardSelection) {
    other_->replaceContents(PasteboardType::string, "there before");
    ClipboardBridge bridge(host_, clock_, io_.get_executor());
    std::vector<ControlMessage::Clipboard> reported;
    bridge.onChange = [&](const ControlMessage::Clipboard& m) { reported.push_back(m); };
    bridge.start();
    io_.poll();
    clock_->advance(1s, io_);
    EXPECT_TRUE(reported.empty());

    // Client → desktop: another program pastes what the client sent, and it does not echo back.
    bridge.applyRemote({"text/plain", base64Encode("from the client ✓")});
    EXPECT_EQ(other_->data(PasteboardType::string), "from the client ✓");
    EXPECT_EQ(other_->data(PasteboardType::png), std::nullopt);
    clock_->advance(2s, io_);
    EXPECT_TRUE(reported.empty());

    // Desktop → client: another program copies text, then an image.
    other_->replaceContents(PasteboardType::string, "copied on the host");
    clock_->advance(500ms, io_);
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0].mime, "text/plain");
    EXPECT_EQ(base64Decode(reported[0].base64), "copied on the host");

    const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
    other_->replaceContents(PasteboardType::png, png);
    clock_->advance(500ms, io_);
    ASSERT_EQ(reported.size(), 2u);
    EXPECT_EQ(reported[1].mime, "image/png");
    EXPECT_EQ(base64Decode(reported[1].base64), png);

    // Rich content from the client is offered under its own target only.
    bridge.applyRemoteData("text/html", "<b>bold</b>");
    EXPECT_EQ(other_->data(PasteboardType::html), "<b>bold</b>");
    EXPECT_EQ(other_->data(PasteboardType::string), std::nullopt);
}

}  // namespace
}  // namespace zorv
