#pragma once
// ProgramSymbols: the names of the running program's own functions, for the stack a crash writes.
// backtrace_symbols_fd() names only what the dynamic symbol table holds, which for a program is
// next to nothing: its frames read as offsets alone ("ZorvHost(+0x36021b)"). load() maps the
// program file's full symbol table (read-only; nothing is read from it before a lookup) and notes
// where the program is loaded. From then on find() and writeFrames() read only that memory and
// call only write() and backtrace_symbols_fd(), so a signal handler may use them.
//
// The names are as the linker keeps them (mangled): c++filt turns a written stack into C++ names.
// A program without a symbol table (stripped) is described as backtrace_symbols_fd() describes it.

#include <cstddef>
#include <cstdint>

namespace zorv::ProgramSymbols {

struct Found {
    const char* name = nullptr;  // null: no function of the program holds the address
    std::uintptr_t offset = 0;   // of the address from the function's start
};

// Maps the symbol table of the running program. Once per process, before any lookup, outside a
// signal handler. False when the program carries no symbol table or it cannot be read.
bool load();

// The program's function that holds the address. Async-signal-safe.
Found find(const void* address);

// One line a frame, as backtrace_symbols_fd() writes them, but for a frame of the program, which
// gets its function's name and, after it, its address in the program file as backtrace_symbols_fd()
// writes that of a frame it cannot name: "program(name+0x1b)[0x55d0c0a1b21b] (+0x36021b)". A frame's
// function is the one that holds the byte before its address (a return address follows its call,
// which may be a function's last instruction), else the one that holds the address (a fault at a
// function's first instruction). Async-signal-safe.
void writeFrames(int fd, void* const* frames, int count);

// Writes all of `size` bytes, again after a signal cut a write short; gives up on an error, as a
// crash handler can do nothing better. Async-signal-safe.
void writeAll(int fd, const char* data, std::size_t size);

}  // namespace zorv::ProgramSymbols
