#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "ZorvShared/Account/DeviceDescriptorReader.hpp"

namespace zorv {
namespace {

namespace fs = std::filesystem;

class DeviceDescriptorReaderTest : public ::testing::Test {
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
    DeviceDescriptorReaderSources sources;
};

TEST_F(DeviceDescriptorReaderTest, NamesTheDeviceByItsPrettyHostNameElseItsHostName) {
    EXPECT_EQ(DeviceDescriptorReader::describe(DeviceKind::hostMac, sources).name, "build-host");
    write(sources.machineInfoPath, "CHASSIS=laptop\nPRETTY_HOSTNAME=\"Zoë's \\\"Work\\\" Laptop\"\n");
    EXPECT_EQ(DeviceDescriptorReader::describe(DeviceKind::hostMac, sources).name, "Zoë's \"Work\" Laptop");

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
        EXPECT_EQ(DeviceDescriptorReader::prettyHostNameFrom(c.file), c.name);
    }
}

TEST_F(DeviceDescriptorReaderTest, ReadsTheModelFromTheProductName) {
    EXPECT_FALSE(DeviceDescriptorReader::modelIdentifier(sources));  // no file
    write(sources.productNamePath, "ThinkPad X1 Carbon Gen 11\n");
    EXPECT_EQ(DeviceDescriptorReader::modelIdentifier(sources), "ThinkPad X1 Carbon Gen 11");
    EXPECT_FALSE(DeviceDescriptorReader::modelIdentifierFrom(std::string(8, '\0')));
    EXPECT_EQ(DeviceDescriptorReader::modelIdentifierFrom(std::string("Mac14,2\0junk", 12)), "Mac14,2");
    EXPECT_FALSE(DeviceDescriptorReader::modelIdentifierFrom(" \n"));
}

TEST_F(DeviceDescriptorReaderTest, GivesScreenSizesForClientKindsOnly) {
    auto host = DeviceDescriptorReader::describe(DeviceKind::hostMac, sources);
    EXPECT_EQ(host.kind, DeviceKind::hostMac);
    EXPECT_FALSE(host.nativeWidth || host.nativeHeight || host.nativeScale);

    auto noScreen = DeviceDescriptorReader::describe(DeviceKind::clientMac, sources);
    EXPECT_EQ(noScreen.nativeWidth, 0);
    EXPECT_EQ(noScreen.nativeHeight, 0);
    EXPECT_EQ(noScreen.nativeScale, 2.0);

    sources.mainScreen = [] { return std::optional<MainScreenInfo>(MainScreenInfo{1512, 982, 2.0}); };
    auto client = DeviceDescriptorReader::describe(DeviceKind::clientMac, sources);
    EXPECT_EQ(client.nativeWidth, 3024);
    EXPECT_EQ(client.nativeHeight, 1964);
    EXPECT_EQ(client.nativeScale, 2.0);
    sources.mainScreen = [] { return std::optional<MainScreenInfo>(MainScreenInfo{1000.7, 500.9, 1.5}); };
    auto truncated = DeviceDescriptorReader::describe(DeviceKind::clientWindows, sources);
    EXPECT_EQ(truncated.nativeWidth, 1501);
    EXPECT_EQ(truncated.nativeHeight, 751);
}

TEST(DeviceDescriptorReader, ReadsASimulatorsModelFromItsEnvironment) {
    EXPECT_EQ(DeviceDescriptorReader::simulatorModelIdentifier({{"SIMULATOR_MODEL_IDENTIFIER", " iPhone15,2 "}}),
              "iPhone15,2");
    EXPECT_EQ(DeviceDescriptorReader::simulatorModelIdentifier(
                  {{"SIMULATOR_MODEL_IDENTIFIER", " \n"}, {"SIMULATOR_PRODUCT_CLASS", "N84"}}),
              "N84");
    EXPECT_FALSE(DeviceDescriptorReader::simulatorModelIdentifier({{"HOME", "/root"}}));
}

}  // namespace
}  // namespace zorv
