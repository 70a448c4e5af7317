// The desktop's file viewer over a real (private) session bus: a received file is shown with
// FileManager1.ShowItems (its file URI, an empty startup id) when a file manager answers; without
// one the host says so once and goes on.

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>

#include "Platform/FileViewer.hpp"
#include "Platform/Logger.hpp"
#include "support/session/StandInFileManager.hpp"

namespace zorv {
namespace {

TEST(FileViewerFreedesktop, ShowsTheFileOrSaysOnceThatNoFileManagerAnswered) {
    if (const char* why = std::getenv("ZORV_SESSION_BUS_UNAVAILABLE")) GTEST_SKIP() << why;
    std::mutex lock;
    std::vector<std::string> logs;
    Logger::setSinkForTesting([&](const LogRecord& r) {
        std::lock_guard l(lock);
        logs.push_back(r.message);
    });
    auto said = [&](const std::string& text) {
        std::lock_guard l(lock);
        std::size_t n = 0;
        for (const auto& line : logs) n += line.find(text) != std::string::npos;
        return n;
    };
    auto viewer = connectFreedesktopFileViewer();

    EXPECT_FALSE(viewer->reveal("/home/ada/Downloads/Zorv/a.txt"));
    EXPECT_FALSE(viewer->reveal("/home/ada/Downloads/Zorv/b.txt"));
    EXPECT_EQ(said("no file manager answered"), 1u);

    testing::StandInFileManager fileManager;
    ASSERT_TRUE(fileManager.start()) << "no session bus (run under tests/support/with-session-bus.sh)";
    EXPECT_TRUE(viewer->reveal("/home/ada/Downloads/Zorv/\u00dcbersicht 2024 (1).pdf"));
    const auto shown = fileManager.shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].uris,
              std::vector<std::string>{"file:///home/ada/Downloads/Zorv/%C3%9Cbersicht%202024%20%281%29.pdf"});
    EXPECT_EQ(shown[0].startupId, "");
    Logger::setSinkForTesting({});
}

}  // namespace
}  // namespace zorv
