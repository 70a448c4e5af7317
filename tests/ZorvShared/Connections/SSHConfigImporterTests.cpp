#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "ZorvShared/Connections/SSHConfigImporter.hpp"

namespace zorv {
namespace {

using Importer = SSHConfigImporter;
using Host = Importer::ParsedHost;
using Skipped = Importer::SkippedBlock;

const std::string kWildcard(Importer::kWildcardReason);
const std::string kMatch(Importer::kMatchReason);
const std::string kNoAlias(Importer::kNoAliasReason);

std::string portReason(const std::string& value) {
    return "Port " + value + std::string(Importer::kPortReasonSuffix);
}

Host host(std::string alias, std::optional<std::string> hostName = std::nullopt,
          std::optional<std::string> user = std::nullopt, std::optional<std::int64_t> port = std::nullopt,
          std::optional<std::string> identityFile = std::nullopt, std::vector<std::string> warnings = {}) {
    return {std::move(alias),        std::move(hostName), std::move(user), port,
            std::move(identityFile), std::move(warnings)};
}

TEST(SSHConfigImporter, ParsesTheCasesThatMatter) {
    struct Row {
        const char* name;
        std::string text;
        Importer::ParseResult expected;
    };
    const Row rows[] = {
        {"empty", "", {}},
        {"comments and blanks", "# a\n\n   \t\n  # Host x\n", {}},
        {"plain block",
         "Host web\n    HostName 10.0.0.5\n  User admin\n\tPort 2222\n",
         {{host("web", "10.0.0.5", "admin", 2222)}, {}, false}},
        {"equals form", "HOST=web\nhostname = 10.0.0.5\n", {{host("web", "10.0.0.5")}, {}, false}},
        {"several patterns", "Host web db\n", {{host("web")}, {}, false}},
        {"star", "Host *\nUser x\n", {{}, {{"Host *", kWildcard}}, false}},
        {"question mark", "Host web-?\n", {{}, {{"Host web-?", kWildcard}}, false}},
        {"negation", "Host !old new\nUser x\n", {{}, {{"Host !old new", kWildcard}}, false}},
        {"match", "Match host foo\nHostName 10.0.0.9\n", {{}, {{"Match host foo", kMatch}}, false}},
        {"include before blocks", "Include ~/.ssh/more\nHost a\n", {{host("a")}, {}, true}},
        {"include inside", "Host a\nInclude other\nUser u\n", {{host("a", std::nullopt, "u")}, {}, true}},
        {"lines before any block", "User nobody\nPort 1\nHost a\n", {{host("a")}, {}, false}},
        {"bad port", "Host a\nPort abc\n", {{host("a")}, {}, false}},
        {"later bad port clears", "Host a\nPort 22\nPort abc\n", {{host("a")}, {}, false}},
        {"signed port", "Host a\nPort +22\n", {{host("a", std::nullopt, std::nullopt, 22)}, {}, false}},
        {"port past 64 bits",
         "Host a\nPort 9223372036854775808\nHost b\nPort -9223372036854775808\n",
         {{host("a")}, {{"Host b", portReason("-9223372036854775808")}}, false}},
        {"port sign alone or spaced",
         "Host a\nPort +\nHost b\nPort 2 2\n",
         {{host("a"), host("b")}, {}, false}},
        // Where `ssh -G` keeps the first value of a key, the import keeps the last.
        {"later line wins",
         "Host a\nHostName one\nHostName two\nUser x\nUser y\nIdentityFile k1\nIdentityFile k2\n",
         {{host("a", "two", "y", std::nullopt, "k2")}, {}, false}},
        {"quoted path shrinks inner blanks",
         "Host a\nIdentityFile \"~/my  keys/id\"\n",
         {{host("a", std::nullopt, std::nullopt, std::nullopt, "~/my keys/id")}, {}, false}},
        {"quoted user", "Host a\nUser \"bob\"\n", {{host("a", std::nullopt, "bob")}, {}, false}},
        {"lone quote", "Host a\nUser \"\n", {{host("a", std::nullopt, "\"")}, {}, false}},
        {"one pair only", "Host a\nUser \"\"x\"\"\n", {{host("a", std::nullopt, "\"x\"")}, {}, false}},
        {"single quotes stay", "Host a\nUser 'bob'\n", {{host("a", std::nullopt, "'bob'")}, {}, false}},
        {"equals inside value",
         "Host a\nUser alice=admin\n",
         {{host("a", std::nullopt, "alice=admin")}, {}, false}},
        {"proxies warn",
         "Host a\nProxyJump bastion\nProxyCommand ssh -W %h:%p gw\nUser u\n",
         {{host("a", std::nullopt, "u", std::nullopt, std::nullopt,
                {"ProxyJump bastion — requires manual setup after import.",
                 "ProxyCommand ssh -W %h:%p gw — requires manual setup after import."})},
          {},
          false}},
        {"trailing comment stays",
         "Host a\nHostName 10.0.0.7 # office\n",
         {{host("a", "10.0.0.7 # office")}, {}, false}},
        {"spaced equals", "Host = web\nUser = \"a  b\"\n", {{host("web", std::nullopt, "a  b")}, {}, false}},
        {"duplicate aliases kept", "Host a\nHost a\n", {{host("a"), host("a")}, {}, false}},
        {"unicode blanks and breaks",
         "Host\u3000web\u2028\u00a0HostName\u2003h1\u0085User\tu\u2029Port\u00a022",
         {{host("web", "h1", "u", 22)}, {}, false}},
        {"quote followed by a combining mark stays quoted",
         "Host a\nUser \"\u0301b\"\n",
         {{host("a", std::nullopt, "\"\u0301b\"")}, {}, false}},
        {"invalid bytes are text",
         "Host a\xff\nUser \xc3\n",
         {{host("a\xff", std::nullopt, "\xc3")}, {}, false}},
        {"file order",
         "Host a\nMatch all\nHost b*\nHost c\n",
         {{host("a"), host("c")}, {{"Match all", kMatch}, {"Host b*", kWildcard}}, false}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Importer::parse(row.text), row.expected);
    }
}

// Hostile files: each line is read as `ssh` reads it, and what cannot become a profile is refused on
// its own, with its reason, without taking the hosts around it along.
TEST(SSHConfigImporter, HostileFilesAreReadAsSshReadsThem) {
    struct Row {
        const char* name;
        std::string text;
        Importer::ParseResult expected;
    };
    const Row rows[] = {
        // The keyword ends at the blank: the settings stay on the host they follow.
        {"host with an equals sign",
         "Host a\nUser x\nHost b=c\nUser y\n",
         {{host("a", std::nullopt, "x"), host("b=c", std::nullopt, "y")}, {}, false}},
        {"proxy command holding equals signs",
         "Host a\nProxyCommand ssh -o A=b -W %h:%p gw\n",
         {{host("a", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                {"ProxyCommand ssh -o A=b -W %h:%p gw — requires manual setup after import."})},
          {},
          false}},
        {"byte order mark", "\xEF\xBB\xBFHost a\nUser u\n", {{host("a", std::nullopt, "u")}, {}, false}},
        {"ports outside 1 to 65535",
         "Host a\nPort 99999\nHost b\nPort -22\nHost c\nPort 0\nHost d\nPort 65535\nHost e\nPort 1\n",
         {{host("d", std::nullopt, std::nullopt, 65535), host("e", std::nullopt, std::nullopt, 1)},
          {{"Host a", portReason("99999")}, {"Host b", portReason("-22")}, {"Host c", portReason("0")}},
          false}},
        {"a later good port wins",
         "Host a\nPort 99999\nPort 22\n",
         {{host("a", std::nullopt, std::nullopt, 22)}, {}, false}},
        {"empty aliases",
         "Host\nUser u\nHost =\nHost \"\"\nHost b\n",
         {{host("b")}, {{"Host ", kNoAlias}, {"Host ", kNoAlias}, {"Host ", kNoAlias}}, false}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Importer::parse(row.text), row.expected);
    }
}

TEST(SSHConfigImporter, CRLFParsesLikeLF) {
    const std::string lf = "Host web\n  HostName 10.0.0.5\n  User admin\n  Port 2222\n";
    std::string crlf;
    for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    EXPECT_EQ(Importer::parse(crlf), Importer::parse(lf));
    EXPECT_EQ(Importer::parse(lf).hosts.size(), 1u);
}

TEST(SSHConfigImporter, SplitAndUnquote) {
    EXPECT_EQ(Importer::splitKeyValue(""), (std::pair<std::string, std::string>{"", ""}));
    EXPECT_EQ(Importer::splitKeyValue("User   a   b"), (std::pair<std::string, std::string>{"User", "a b"}));
    EXPECT_EQ(Importer::splitKeyValue("=x"), (std::pair<std::string, std::string>{"", "x"}));
    EXPECT_EQ(Importer::splitKeyValue("Port = \" 22 \""),
              (std::pair<std::string, std::string>{"Port", " 22 "}));
    EXPECT_EQ(Importer::unquote("  \"\"  "), "");
    EXPECT_EQ(Importer::unquote("\"a"), "\"a");
}

class SSHConfigImporterFile : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("zorv-sshconfig-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                std::to_string(reinterpret_cast<std::uintptr_t>(this)));
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::filesystem::path file(const std::string& name, const std::string& bytes) {
        auto p = dir_ / name;
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }
    std::filesystem::path dir_;
};

TEST_F(SSHConfigImporterFile, ReadsUTF8FilesAndRefusesTheRest) {
    auto ok = Importer::parse(file("config", "Host a\nHostName h\n"));
    ASSERT_TRUE(ok.ok());
    EXPECT_EQ(ok->hosts, std::vector<Host>{host("a", "h")});

    struct Row {
        const char* name;
        std::filesystem::path path;
        int code;
    };
    const Row rows[] = {
        {"missing", dir_ / "nothing-here", ENOENT},
        {"not UTF-8", file("binary", std::string("Host a\n\xff\xfe\x00\x01", 10)), EILSEQ},
        {"too large", file("huge", std::string(Importer::kMaxFileBytes + 1, '#')), EFBIG},
        {"a folder", dir_, EINVAL},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto r = Importer::parse(row.path);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().code, row.code) << r.error().description;
        EXPECT_NE(r.error().description.find(row.path.string()), std::string::npos);
    }
    auto atLimit = Importer::parse(file("limit", std::string(Importer::kMaxFileBytes, '#')));
    ASSERT_TRUE(atLimit.ok());
    EXPECT_TRUE(atLimit->hosts.empty());
}

}  // namespace
}  // namespace zorv
