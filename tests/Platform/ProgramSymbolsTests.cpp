// The names of the program's own functions, as a crash's stack writes them: found for an address
// anywhere inside a function, none outside the program, and one line a frame in the form
// backtrace_symbols_fd() writes.

#include <gtest/gtest.h>

#include <errno.h>
#include <execinfo.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "Platform/ProgramSymbols.hpp"

extern "C" __attribute__((noinline)) int zorv_program_symbols_probe(void** frames, int* count) {
    *count = ::backtrace(frames, 8);
    return *count;
}

namespace zorv {
namespace {

// A test program of the sanitizer build is stripped of its symbol table: nothing to name there.
#define REQUIRE_SYMBOLS()                                                                  \
    if (!ProgramSymbols::load()) GTEST_SKIP() << "this test program carries no symbol table"

TEST(ProgramSymbols, NamesTheProgramsFunctionsAndNothingOutsideIt) {
    REQUIRE_SYMBOLS();
    const auto* start = reinterpret_cast<const unsigned char*>(&zorv_program_symbols_probe);
    static const int data = 0;
    const struct {
        const void* address;
        const char* name;  // null: none
        std::uintptr_t offset;
    } cases[] = {
        {start, "zorv_program_symbols_probe", 0},
        {start + 3, "zorv_program_symbols_probe", 3},
        // A function of the C library: not the program's.
        {reinterpret_cast<const void*>(&::getpid), nullptr, 0},
        // Data, not code.
        {&data, nullptr, 0},
        {nullptr, nullptr, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name ? c.name : "none");
        const auto found = ProgramSymbols::find(c.address);
        if (!c.name) {
            EXPECT_EQ(found.name, nullptr) << found.name;
            continue;
        }
        ASSERT_NE(found.name, nullptr);
        EXPECT_STREQ(found.name, c.name);
        EXPECT_EQ(found.offset, c.offset);
    }
    // A member of a namespace keeps its linker name, for c++filt to read.
    const auto found = ProgramSymbols::find(reinterpret_cast<const void*>(&ProgramSymbols::load));
    ASSERT_NE(found.name, nullptr);
    EXPECT_STREQ(found.name, "_ZN4zorv14ProgramSymbols4loadEv");
}

TEST(ProgramSymbols, WritesOneLineAFrameWithTheProgramsFunctionsNamed) {
    REQUIRE_SYMBOLS();
    void* frames[8];
    int count = 0;
    zorv_program_symbols_probe(frames, &count);
    ASSERT_GE(count, 2);
    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    ProgramSymbols::writeFrames(pipe[1], frames, count);
    ::close(pipe[1]);
    std::string written;
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipe[0], buffer, sizeof buffer)) > 0;) written.append(buffer, n);
    ::close(pipe[0]);

    std::vector<std::string> lines;
    std::istringstream in(written);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(count)) << written;
    // The frame taken inside the probe, then the test that called it; each as
    // "program(name+0xoffset)[0xaddress] (+0xaddress in the file)".
    char address[32];
    std::snprintf(address, sizeof address, ")[%p] (+0x", frames[0]);
    EXPECT_EQ(lines[0].rfind(std::string(program_invocation_name) + "(zorv_program_symbols_probe+0x", 0), 0u)
        << written;
    EXPECT_NE(lines[0].find(address), std::string::npos) << written;
    EXPECT_NE(lines[1].find("WritesOneLineAFrameWithTheProgramsFunctionsNamed"), std::string::npos) << written;
}

}  // namespace
}  // namespace zorv
