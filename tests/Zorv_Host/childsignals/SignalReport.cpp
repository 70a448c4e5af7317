// A stand-in for a program the host starts: it writes its own SigIgn and SigBlk lines (from
// /proc/self/status) to $ZORV_SIGNAL_REPORT_FOLDER/<the name it was started by>, touching no signal
// before, then ends with status 0; or, with $ZORV_SIGNAL_REPORT_THEN set, runs that program (looked
// up in PATH) with its own arguments, which inherits its signals as they are. A shell cannot stand
// in: it clears its signal mask as it starts.

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    const char* folder = std::getenv("ZORV_SIGNAL_REPORT_FOLDER");
    if (!folder || argc < 1) return 2;
    std::string name = argv[0];
    name = name.substr(name.rfind('/') + 1);
    const std::string path = std::string(folder) + "/" + name;
    {
        std::ifstream status("/proc/self/status");
        std::ofstream out(path + ".tmp");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("SigIgn:", 0) == 0 || line.rfind("SigBlk:", 0) == 0) out << line << "\n";
    }
    if (std::rename((path + ".tmp").c_str(), path.c_str()) != 0) return 2;
    if (const char* then = std::getenv("ZORV_SIGNAL_REPORT_THEN")) {
        std::vector<char*> args(argv, argv + argc);
        args[0] = const_cast<char*>(then);
        args.push_back(nullptr);
        ::execvp(then, args.data());
        return 127;
    }
    return 0;
}
