#include <chrono>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ZorvShared/Connections/ConnectionProfileDedupe.hpp"

namespace zorv {
namespace {

using Kind = ConnectionProfile::Kind;
using Credentials = std::map<std::string, ConnectionCredential>;

ConnectionProfile profile(std::string id, std::string name, std::string host = "h", std::int64_t version = 1,
                          int updatedSeconds = 0, std::optional<std::string> username = std::nullopt,
                          Kind kind = Kind::rdp, std::int64_t port = 3389) {
    return ConnectionProfile(std::move(id), std::move(name), kind, std::move(host), port, std::move(username),
                             {}, version, wire::Date(std::chrono::seconds(updatedSeconds)), {});
}

ConnectionCredential withPassword(const char* pw) {
    ConnectionCredential c;
    c.password = SecretBytes(pw);
    return c;
}
ConnectionCredential passphraseOnly() {
    ConnectionCredential c;
    c.sshPrivateKeyPassphrase = SecretBytes("pp");
    return c;
}

std::vector<std::string> ids(const std::vector<ConnectionProfile>& profiles) {
    std::vector<std::string> out;
    for (const auto& p : profiles) out.push_back(p.id);
    return out;
}
std::vector<std::string> keys(const Credentials& credentials) {
    std::vector<std::string> out;
    for (const auto& [k, v] : credentials) out.push_back(k);
    return out;
}

TEST(ConnectionProfileDedupe, WhoSurvivesAndWhatIsFolded) {
    struct Row {
        const char* name;
        std::vector<ConnectionProfile> input;
        std::vector<std::string> survivors;
        std::vector<std::string> removed;
    };
    const Row rows[] = {
        {"empty", {}, {}, {}},
        {"no duplicates, sorted",
         {profile("g", "gamma"), profile("a", "alpha", "a"), profile("b", "Beta", "b")},
         {"a", "b", "g"},
         {}},
        {"host case and blanks fold",
         {profile("1", "x", "Server"), profile("2", "y", " server\n")},
         {"1"},
         {"2"}},
        {"other port stays",
         {profile("1", "x"), profile("2", "y", "h", 1, 0, std::nullopt, Kind::rdp, 3390)},
         {"1", "2"},
         {}},
        {"other kind stays",
         {profile("1", "x"), profile("2", "y", "h", 1, 0, std::nullopt, Kind::vnc)},
         {"1", "2"},
         {}},
        {"higher version wins, first", {profile("5", "x", "h", 5), profile("3", "y", "h", 3)}, {"5"}, {"3"}},
        {"higher version wins, second", {profile("3", "x", "h", 3), profile("5", "y", "h", 5)}, {"5"}, {"3"}},
        {"equal versions: later change",
         {profile("old", "x", "h", 2, 10), profile("new", "y", "h", 2, 20)},
         {"new"},
         {"old"}},
        {"all equal: earlier stays",
         {profile("first", "x", "h", 2, 10), profile("second", "y", "h", 2, 10)},
         {"first"},
         {"second"}},
        {"same id twice", {profile("a", "x"), profile("a", "x2", "H")}, {"a"}, {}},
        // Mended: copies are grouped by identity (endpoint and user name), so root@h and admin@h,
        // which the editor lets a user save side by side, both survive with their own secrets.
        {"MENDED different user names stay",
         {profile("root", "x", "h", 1, 0, "root"), profile("admin", "y", "h", 9, 0, "admin")},
         {"root", "admin"},
         {}},
        {"user name case and blanks fold",
         {profile("1", "x", "h", 1, 0, "Root"), profile("2", "y", "h", 1, 0, " root ")},
         {"1"},
         {"2"}},
        {"absent and empty user name fold",
         {profile("1", "x", "h", 1, 0, ""), profile("2", "y")},
         {"1"},
         {"2"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const Credentials creds{{"unrelated", withPassword("u")}};
        const auto result = ConnectionProfileDedupe::dedupe(row.input, creds);
        EXPECT_EQ(ids(result.profiles), row.survivors);
        EXPECT_EQ(result.removedProfileIds, row.removed);
        EXPECT_EQ(result.credentials, creds);
    }
}

TEST(ConnectionProfileDedupe, SurvivorKeepsTheFirstCredentialWithSomethingToSignInWith) {
    const auto s = profile("s", "x", "h", 9);
    const auto d1 = profile("d1", "x", "h", 1);
    const auto d2 = profile("d2", "x", "h", 2);
    struct Row {
        const char* name;
        Credentials input;
        Credentials expected;
    };
    const Row rows[] = {
        {"survivor had none", {{"d1", withPassword("p1")}}, {{"s", withPassword("p1")}}},
        {"survivor's passphrase is replaced whole",
         {{"s", passphraseOnly()}, {"d1", withPassword("p1")}},
         {{"s", withPassword("p1")}}},
        {"survivor's own secret stands",
         {{"s", withPassword("mine")}, {"d1", withPassword("p1")}, {"d2", withPassword("p2")}},
         {{"s", withPassword("mine")}}},
        {"first dropped copy in input order",
         {{"d1", withPassword("p1")}, {"d2", withPassword("p2")}},
         {{"s", withPassword("p1")}}},
        {"copy without material is deleted",
         {{"s", passphraseOnly()}, {"d1", passphraseOnly()}},
         {{"s", passphraseOnly()}}},
        {"other ids untouched",
         {{"d2", withPassword("p2")}, {"zzz", withPassword("z")}},
         {{"s", withPassword("p2")}, {"zzz", withPassword("z")}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto result = ConnectionProfileDedupe::dedupe({d1, s, d2}, row.input);
        EXPECT_EQ(ids(result.profiles), std::vector<std::string>{"s"});
        EXPECT_EQ(result.removedProfileIds, (std::vector<std::string>{"d1", "d2"}));
        EXPECT_EQ(keys(result.credentials), keys(row.expected));
        EXPECT_EQ(result.credentials, row.expected);
    }
}

TEST(ConnectionProfileDedupe, SortIsCaseInsensitiveAndStable) {
    std::vector<ConnectionProfile> input{profile("1", "gamma", "1"), profile("2", "Beta", "2"),
                                         profile("3", "alpha", "3"), profile("4", "BETA", "4"),
                                         profile("5", "beta", "5"),  profile("6", "Äpfel", "6")};
    const auto result = ConnectionProfileDedupe::dedupe(input, {});
    EXPECT_EQ(ids(result.profiles), (std::vector<std::string>{"3", "6", "2", "4", "5", "1"}));

    std::reverse(input.begin(), input.end());
    const auto reversed = ConnectionProfileDedupe::dedupe(input, {});
    EXPECT_EQ(ids(reversed.profiles), (std::vector<std::string>{"3", "6", "5", "4", "2", "1"}));
}

}  // namespace
}  // namespace zorv
