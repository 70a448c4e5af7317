#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "ZorvShared/Account/DeviceIntrospection.hpp"

namespace zorv {
namespace {

namespace fs = std::filesystem;

class DeviceIntrospectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("zorv-introspection-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        sources.machineInfoPath = (dir / "machine-info").string();
        sources.productNamePath = (dir / "product_name").string();
        sources.networkHostName = [] { return std::optional<std::string>("build-host"); };
    }
    void TearDown() override { fs::remove_all(dir); }
    void write(const std::string& path, const std::string& content) { std::ofstream(path, std::ios::binary) << content; }

    fs::path dir;
    DeviceIntrospectionSources sources;
};

TEST_F(DeviceIntrospectionTest, NamesTheDeviceByItsPrettyHostNameElseItsHostName) {
    EXPECT_EQ(DeviceIntrospection::describe(DeviceKind::hostMac, sources).name, "build-host");
    write(sources.machineInfoPath, "CHASSIS=laptop\nPRETTY_HOSTNAME=\"Zoë's \\\"Work\\\" Laptop\"\n");
    EXPECT_EQ(DeviceIntrospection::describe(DeviceKind::hostMac, sources).name, "Zoë's \"Work\" Laptop");

    struct Case {
        const char* file;
        std::optional<std::string> name;
    };
    const Case cases[] = {
        {"PRETTY_HOSTNAME=Plain Name\n", "Plain Name"},
        {"PRETTY_HOSTNAME='Single'\n", "Single"},
        {"PRETTY_HOSTNAME=\n", std::nullopt},
        {"# PRETTY_HOSTNAME=Commented\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(DeviceIntrospection::prettyHostNameFrom(c.file), c.name);
    }
}

TEST_F(DeviceIntrospectionTest, ReadsTheModelFromTheProductName) {
    EXPECT_FALSE(DeviceIntrospection::modelIdentifier(sources));  // no file
    write(sources.productNamePath, "ThinkPad X1 Carbon Gen 11\n");
    EXPECT_EQ(DeviceIntrospection::modelIdentifier(sources), "ThinkPad X1 Carbon Gen 11");
    EXPECT_FALSE(DeviceIntrospection::modelIdentifierFrom(std::string(8, '\0')));
    EXPECT_EQ(DeviceIntrospection::modelIdentifierFrom(std::string("Mac14,2\0junk", 12)), "Mac14,2");
    EXPECT_FALSE(DeviceIntrospection::modelIdentifierFrom(" \n"));
}

TEST_F(DeviceIntrospectionTest, GivesScreenSizesForClientKindsOnly) {
    auto host = DeviceIntrospection::describe(DeviceKind::hostMac, sources);
    EXPECT_EQ(host.kind, DeviceKind::hostMac);
    EXPECT_FALSE(host.nativeWidth || host.nativeHeight || host.nativeScale);

    auto noScreen = DeviceIntrospection::describe(DeviceKind::clientMac, sources);
    EXPECT_EQ(noScreen.nativeWidth, 0);
    EXPECT_EQ(noScreen.nativeHeight, 0);
    EXPECT_EQ(noScreen.nativeScale, 2.0);

    sources.mainScreen = [] { return std::optional<MainScreenInfo>(MainScreenInfo{1512, 982, 2.0}); };
    auto client = DeviceIntrospection::describe(DeviceKind::clientMac, sources);
    EXPECT_EQ(client.nativeWidth, 3024);
    EXPECT_EQ(client.nativeHeight, 1964);
    EXPECT_EQ(client.nativeScale, 2.0);
    sources.mainScreen = [] { return std::optional<MainScreenInfo>(MainScreenInfo{1000.7, 500.9, 1.5}); };
    auto truncated = DeviceIntrospection::describe(DeviceKind::clientWindows, sources);
    EXPECT_EQ(truncated.nativeWidth, 1501);
    EXPECT_EQ(truncated.nativeHeight, 751);
}

TEST(DeviceIntrospection, ReadsASimulatorsModelFromItsEnvironment) {
    EXPECT_EQ(DeviceIntrospection::simulatorModelIdentifier({{"SIMULATOR_MODEL_IDENTIFIER", " iPhone15,2 "}}),
              "iPhone15,2");
    EXPECT_EQ(DeviceIntrospection::simulatorModelIdentifier(
                  {{"SIMULATOR_MODEL_IDENTIFIER", " \n"}, {"SIMULATOR_PRODUCT_CLASS", "N84"}}),
              "N84");
    EXPECT_FALSE(DeviceIntrospection::simulatorModelIdentifier({{"HOME", "/root"}}));
}

}  // namespace
}  // namespace zorv
