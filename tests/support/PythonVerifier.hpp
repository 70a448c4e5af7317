#pragma once
// runPythonVerifier: runs one of the independent checkers in tests/support (python3-cryptography)
// over a JSON list of cases and returns its verdicts, one per case ("1" true, "0" false). Nothing
// when the machine lacks the crypto module (the checker exits with 77); a checker that fails
// otherwise fails the test.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <sys/wait.h>

#include <gtest/gtest.h>

#include "Platform/Crypto.hpp"

namespace zorv::testing {

inline std::optional<std::vector<bool>> runPythonVerifier(const std::string& script, const std::string& casesJson) {
    const auto input = std::filesystem::temp_directory_path() / ("zorv-verify-" + makeUuidString() + ".json");
    std::ofstream(input) << casesJson;
    const std::string command = "python3 '" + script + "' < '" + input.string() + "'";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    std::string output;
    if (pipe) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
    }
    const int status = pipe ? ::pclose(pipe) : -1;
    std::filesystem::remove(input);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 77) return std::nullopt;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ADD_FAILURE() << "the verifier failed: " << output;
    std::vector<bool> verdicts;
    for (char c : output)
        if (c == '0' || c == '1') verdicts.push_back(c == '1');
    return verdicts;
}

}  // namespace zorv::testing
