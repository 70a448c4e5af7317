#include "Platform/ProgramSymbols.hpp"

#include <elf.h>
#include <errno.h>
#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace zorv::ProgramSymbols {
namespace {

// Written once by load(), read by the lookups (a crash handler's too) without a lock: load() runs
// before any handler that looks here is installed.
const ElfW(Sym)* g_symbols = nullptr;
std::size_t g_symbolCount = 0;
const char* g_names = nullptr;
std::size_t g_namesSize = 0;
std::uintptr_t g_loadBias = 0;
std::uintptr_t g_programStart = 0, g_programEnd = 0;

struct ProgramRange {
    std::uintptr_t bias = 0, start = 0, end = 0;
    bool found = false;
};

// The program itself comes first in the list of loaded objects.
int programRange(dl_phdr_info* info, std::size_t, void* data) {
    auto* range = static_cast<ProgramRange*>(data);
    range->bias = info->dlpi_addr;
    for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
        const auto& header = info->dlpi_phdr[i];
        if (header.p_type != PT_LOAD) continue;
        const std::uintptr_t begin = info->dlpi_addr + header.p_vaddr;
        const std::uintptr_t end = begin + header.p_memsz;
        if (!range->found || begin < range->start) range->start = begin;
        if (!range->found || end > range->end) range->end = end;
        range->found = true;
    }
    return 1;
}

bool inside(std::uint64_t offset, std::uint64_t size, std::size_t fileSize) {
    return offset <= fileSize && size <= fileSize - offset;
}

void putText(int fd, const char* text) { writeAll(fd, text, std::strlen(text)); }

void putHex(int fd, std::uintptr_t value) {
    char digits[2 + 2 * sizeof value];
    std::size_t at = sizeof digits;
    do {
        digits[--at] = "0123456789abcdef"[value & 0xf];
        value >>= 4;
    } while (value != 0);
    digits[--at] = 'x';
    digits[--at] = '0';
    writeAll(fd, digits + at, sizeof digits - at);
}

Found lookup(std::uintptr_t address) {
    if (!g_symbols || address < g_programStart || address >= g_programEnd) return {};
    const std::uintptr_t value = address - g_loadBias;
    for (std::size_t i = 0; i < g_symbolCount; ++i) {
        const auto& symbol = g_symbols[i];
        const auto type = ELF64_ST_TYPE(symbol.st_info);
        if ((type != STT_FUNC && type != STT_GNU_IFUNC) || symbol.st_shndx == SHN_UNDEF || symbol.st_size == 0)
            continue;
        if (value < symbol.st_value || value - symbol.st_value >= symbol.st_size) continue;
        if (symbol.st_name == 0 || symbol.st_name >= g_namesSize) continue;
        return {g_names + symbol.st_name, value - symbol.st_value};
    }
    return {};
}

}  // namespace

void writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

bool load() {
    if (g_symbols) return true;
    ProgramRange range;
    ::dl_iterate_phdr(programRange, &range);
    if (!range.found) return false;

    const int fd = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat status {};
    void* mapped = MAP_FAILED;
    if (::fstat(fd, &status) == 0 && status.st_size > 0)
        mapped = ::mmap(nullptr, static_cast<std::size_t>(status.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (mapped == MAP_FAILED) return false;
    const auto size = static_cast<std::size_t>(status.st_size);
    const auto* bytes = static_cast<const unsigned char*>(mapped);
    const auto unmap = [&] {
        ::munmap(mapped, size);
        return false;
    };

    if (size < sizeof(ElfW(Ehdr))) return unmap();
    const auto* file = reinterpret_cast<const ElfW(Ehdr)*>(bytes);
    if (std::memcmp(file->e_ident, ELFMAG, SELFMAG) != 0 || file->e_ident[EI_CLASS] != ELFCLASS64 ||
        file->e_shentsize != sizeof(ElfW(Shdr)) || !inside(file->e_shoff, std::uint64_t(file->e_shnum) * sizeof(ElfW(Shdr)), size))
        return unmap();
    const auto* sections = reinterpret_cast<const ElfW(Shdr)*>(bytes + file->e_shoff);
    for (ElfW(Half) i = 0; i < file->e_shnum; ++i) {
        const auto& table = sections[i];
        if (table.sh_type != SHT_SYMTAB || table.sh_entsize != sizeof(ElfW(Sym)) || table.sh_link >= file->e_shnum)
            continue;
        const auto& names = sections[table.sh_link];
        if (!inside(table.sh_offset, table.sh_size, size) || !inside(names.sh_offset, names.sh_size, size) ||
            names.sh_size == 0 || bytes[names.sh_offset + names.sh_size - 1] != '\0')
            return unmap();
        // The mapping stays for the life of the process: a crash may look at any time.
        g_names = reinterpret_cast<const char*>(bytes + names.sh_offset);
        g_namesSize = names.sh_size;
        g_symbolCount = table.sh_size / sizeof(ElfW(Sym));
        g_loadBias = range.bias;
        g_programStart = range.start;
        g_programEnd = range.end;
        g_symbols = reinterpret_cast<const ElfW(Sym)*>(bytes + table.sh_offset);
        return true;
    }
    return unmap();
}

Found find(const void* address) { return lookup(reinterpret_cast<std::uintptr_t>(address)); }

void writeFrames(int fd, void* const* frames, int count) {
    for (int i = 0; i < count; ++i) {
        const auto address = reinterpret_cast<std::uintptr_t>(frames[i]);
        Found found = address > 0 ? lookup(address - 1) : Found{};
        if (found.name) {
            ++found.offset;
        } else {
            found = lookup(address);
        }
        if (!found.name) {
            ::backtrace_symbols_fd(&frames[i], 1, fd);
            continue;
        }
        putText(fd, program_invocation_name);
        putText(fd, "(");
        putText(fd, found.name);
        putText(fd, "+");
        putHex(fd, found.offset);
        putText(fd, ")[");
        putHex(fd, address);
        // Where it is in the program file, for addr2line.
        putText(fd, "] (+");
        putHex(fd, address - g_loadBias);
        putText(fd, ")\n");
    }
}

}  // namespace zorv::ProgramSymbols
