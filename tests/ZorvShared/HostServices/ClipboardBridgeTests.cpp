#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "Platform/Encoding.hpp"
#include "ZorvShared/HostServices/ClipboardBridge.hpp"

namespace zorv {
namespace {

using namespace std::chrono_literals;
using Type = PasteboardType;

class ClipboardBridgeTest : public ::testing::Test {
protected:
    void SetUp() override { pasteboard_->copy({{Type::string, "already there"}}); }

    std::unique_ptr<ClipboardBridge> makeBridge() {
        auto bridge = std::make_unique<ClipboardBridge>(pasteboard_, clock_, io_.get_executor());
        bridge->onChange = [this](const ControlMessage::Clipboard& m) { reported_.push_back(m); };
        return bridge;
    }
    void advance(Duration d) { clock_->advance(d, io_); }

    boost::asio::io_context io_;
    std::shared_ptr<VirtualClock> clock_ = std::make_shared<VirtualClock>();
    std::shared_ptr<InMemoryPasteboard> pasteboard_ = std::make_shared<InMemoryPasteboard>();
    std::vector<ControlMessage::Clipboard> reported_;
};

TEST_F(ClipboardBridgeTest, ReportsOnlyCopiesMadeAfterCreationOnTheHalfSecondPoll) {
    auto bridge = makeBridge();
    bridge->start();
    io_.poll();
    advance(2s);
    EXPECT_TRUE(reported_.empty());  // content present at creation is never reported

    pasteboard_->copy({{Type::string, "héllo"}});
    advance(400ms);
    EXPECT_TRUE(reported_.empty());  // not polled yet
    advance(100ms);
    ASSERT_EQ(reported_.size(), 1u);
    EXPECT_EQ(reported_[0].mime, "text/plain");
    EXPECT_EQ(base64Decode(reported_[0].base64), "héllo");
    advance(2s);
    EXPECT_EQ(reported_.size(), 1u);  // the same change is reported once

    bridge->stop();
    pasteboard_->copy({{Type::string, "after stop"}});
    advance(2s);
    EXPECT_EQ(reported_.size(), 1u);
}

TEST_F(ClipboardBridgeTest, ReportsTheFirstRepresentationInOrderAndNothingForEmptyContent) {
    struct Case {
        const char* name;
        std::map<Type, std::string> copy;
        std::optional<std::string> mime;
    };
    const std::vector<Case> cases{
        {"image with text", {{Type::png, "PNGDATA"}, {Type::string, "caption"}}, "image/png"},
        {"rtf with text", {{Type::rtf, "{\\rtf1 x}"}, {Type::string, "x"}}, "text/rtf"},
        {"html with text", {{Type::html, "<b>x</b>"}, {Type::string, "x"}}, "text/html"},
        {"empty png falls through", {{Type::png, ""}, {Type::string, "x"}}, "text/plain"},
        {"empty string", {{Type::string, ""}}, std::nullopt},
        {"nothing", {}, std::nullopt},
    };
    auto bridge = makeBridge();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reported_.clear();
        pasteboard_->copy(c.copy);
        bridge->pollPasteboard();
        if (!c.mime) {
            EXPECT_TRUE(reported_.empty());
            continue;
        }
        ASSERT_EQ(reported_.size(), 1u);
        EXPECT_EQ(reported_[0].mime, *c.mime);
    }
}

TEST_F(ClipboardBridgeTest, BinaryCallbackTakesPrecedenceOverTheMessageCallback) {
    auto bridge = makeBridge();
    std::vector<std::pair<std::string, std::string>> binary;
    bridge->onBinaryChange = [&](const std::string& mime, const std::string& bytes) { binary.emplace_back(mime, bytes); };
    pasteboard_->copy({{Type::png, std::string("\x89PNG\0\x01", 6)}});
    bridge->pollPasteboard();
    ASSERT_EQ(binary.size(), 1u);
    EXPECT_EQ(binary[0], std::make_pair(std::string("image/png"), std::string("\x89PNG\0\x01", 6)));
    EXPECT_TRUE(reported_.empty());
}

TEST_F(ClipboardBridgeTest, RemoteWritesAreNotEchoedAndOpenAOneSecondQuietWindow) {
    auto bridge = makeBridge();
    std::vector<ControlMessage::Clipboard> applied;
    bridge->onRemoteApply = [&](const ControlMessage::Clipboard& m) { applied.push_back(m); };
    bridge->start();
    io_.poll();

    bridge->applyRemote({"text/plain", base64Encode("from client")});
    EXPECT_EQ(pasteboard_->contents(), (std::map<Type, std::string>{{Type::string, "from client"}}));
    ASSERT_EQ(applied.size(), 1u);
    EXPECT_EQ(applied[0].base64, base64Encode("from client"));

    // A local copy inside the window is taken as seen, and never reported later either.
    advance(300ms);
    pasteboard_->copy({{Type::string, "local, too early"}});
    advance(1500ms);
    EXPECT_TRUE(reported_.empty());

    pasteboard_->copy({{Type::string, "local, later"}});
    advance(500ms);
    ASSERT_EQ(reported_.size(), 1u);
    EXPECT_EQ(base64Decode(reported_[0].base64), "local, later");
}

TEST_F(ClipboardBridgeTest, DroppedRemoteContent) {
    auto bridge = makeBridge();

    // Base64 that does not decode has no effect at all: no quiet window.
    bridge->applyRemote({"text/plain", "***"});
    pasteboard_->copy({{Type::string, "copy 1"}});
    bridge->pollPasteboard();
    EXPECT_EQ(reported_.size(), 1u);

    // An unknown type and text that is not UTF-8 change nothing but still open the quiet window.
    for (auto [mime, bytes] : {std::pair<std::string, std::string>{"application/pdf", "%PDF"},
                               std::pair<std::string, std::string>{"text/plain", "\xff\xfe bad"}}) {
        SCOPED_TRACE(mime);
        reported_.clear();
        const auto contents = pasteboard_->contents();
        bridge->applyRemoteData(mime, bytes);
        EXPECT_EQ(pasteboard_->contents(), contents);
        pasteboard_->copy({{Type::string, "inside the window"}});
        bridge->pollPasteboard();
        EXPECT_TRUE(reported_.empty());
        advance(1s);
    }
}

TEST_F(ClipboardBridgeTest, RemoteRepresentationsAreWrittenAsTheirType) {
    auto bridge = makeBridge();
    for (auto [mime, type] : {std::pair{"image/png", Type::png}, std::pair{"text/rtf", Type::rtf},
                              std::pair{"text/html", Type::html}}) {
        SCOPED_TRACE(mime);
        bridge->applyRemoteData(mime, "bytes");
        EXPECT_EQ(pasteboard_->contents(), (std::map<Type, std::string>{{type, "bytes"}}));
    }
}

}  // namespace
}  // namespace zorv
