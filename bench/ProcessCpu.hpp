#pragma once
// CPU time and CPU sets of the processes a benchmark runs, read from /proc: a process alone, or a
// whole process group (a browser and its helpers).

#include <fcntl.h>
#include <sched.h>
#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace zorv::bench {

// The fields after the command name (field 3 is the first) of a /proc/<pid>/stat open on `fd`;
// none when the read fails, as it does (ESRCH) once the process has ended: a process that ends
// while it is counted is simply not counted.
inline std::vector<std::string> statFieldsFrom(int fd) {
    std::string text;
    char buffer[1024];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) != 0;) {
        if (n < 0) return {};
        text.append(buffer, static_cast<std::size_t>(n));
    }
    const auto close = text.rfind(')');
    std::vector<std::string> out;
    if (close == std::string::npos || close + 2 > text.size()) return out;
    std::istringstream fields(text.substr(close + 2));
    for (std::string f; fields >> f;) out.push_back(f);
    return out;
}

// The fields of /proc/<pid>/stat after the command name; none for a process that is gone.
inline std::vector<std::string> statFields(pid_t pid) {
    const int fd = ::open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    auto out = statFieldsFrom(fd);
    ::close(fd);
    return out;
}

// User + system seconds of a process (its threads, live and ended).
inline double cpuSecondsOf(pid_t pid) {
    const auto f = statFields(pid);
    if (f.size() < 13) return 0;
    return static_cast<double>(std::stoll(f[11]) + std::stoll(f[12])) /
           static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The processes of a process group.
inline std::vector<pid_t> groupMembers(pid_t group) {
    std::vector<pid_t> out;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator("/proc", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        const auto name = it->path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const auto f = statFields(std::stoi(name));
        if (f.size() > 2 && std::stoi(f[2]) == group) out.push_back(std::stoi(name));
    }
    return out;
}

inline double groupCpuSeconds(pid_t group) {
    double total = 0;
    for (const pid_t pid : groupMembers(group)) total += cpuSecondsOf(pid);
    return total;
}

// How many threads of the processes have each Cpus_allowed_list.
inline std::map<std::string, int> threadCpuSets(const std::vector<pid_t>& pids) {
    std::map<std::string, int> out;
    for (const pid_t pid : pids) {
        std::error_code ec;
        for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec);
             !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
            std::ifstream in(it->path() / "status");
            for (std::string line; std::getline(in, line);)
                if (line.rfind("Cpus_allowed_list:", 0) == 0)
                    ++out[line.substr(line.find_first_not_of(" \t", sizeof "Cpus_allowed_list:" - 1))];
        }
    }
    return out;
}

// The threads of the processes whose CPU set is not `cpus`, as "name (tid) on 0-1"; each of them
// is put back on `cpus` when `repin`.
inline std::vector<std::string> threadsOffCpuSet(const std::vector<pid_t>& pids, const std::string& cpus,
                                                 bool repin) {
    std::vector<std::string> out;
    cpu_set_t mine;
    ::sched_getaffinity(0, sizeof mine, &mine);
    for (const pid_t pid : pids) {
        std::error_code ec;
        for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec);
             !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
            std::ifstream in(it->path() / "status");
            std::string name, set;
            for (std::string line; std::getline(in, line);) {
                if (line.rfind("Name:", 0) == 0) name = line.substr(line.find_first_not_of(" \t", 5));
                if (line.rfind("Cpus_allowed_list:", 0) == 0)
                    set = line.substr(line.find_first_not_of(" \t", sizeof "Cpus_allowed_list:" - 1));
            }
            if (set.empty() || set == cpus) continue;
            const auto tid = it->path().filename().string();
            out.push_back(name + " (" + tid + ") on " + set);
            if (repin) ::sched_setaffinity(std::stoi(tid), sizeof mine, &mine);
        }
    }
    return out;
}

// "12 threads on 6-7" or "10 threads on 6-7, 2 on 0-7".
inline std::string describeCpuSets(const std::map<std::string, int>& sets) {
    std::string out;
    for (const auto& [cpus, count] : sets)
        out += (out.empty() ? "" : ", ") + std::to_string(count) + (out.empty() ? " threads on " : " on ") +
               cpus;
    return out.empty() ? "no threads" : out;
}

}  // namespace zorv::bench
