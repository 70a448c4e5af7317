#pragma once
// A private temporary folder for one test, removed with everything in it afterwards, with small
// helpers to lay out files, links and FIFOs.

#include <sys/stat.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>

namespace zorv::test {

class TempFolder {
public:
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "zorv-files-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = std::filesystem::canonical(pattern);
    }
    ~TempFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

    std::filesystem::path write(const std::filesystem::path& relative, std::string_view bytes) const {
        const auto p = path_ / relative;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return p;
    }
    std::filesystem::path folder(const std::filesystem::path& relative) const {
        const auto p = path_ / relative;
        std::filesystem::create_directories(p);
        return p;
    }
    std::filesystem::path link(const std::filesystem::path& relative,
                               const std::filesystem::path& target) const {
        const auto p = path_ / relative;
        std::filesystem::create_symlink(target, p);
        return p;
    }
    std::filesystem::path fifo(const std::filesystem::path& relative) const {
        const auto p = path_ / relative;
        if (::mkfifo(p.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
        return p;
    }

    static std::string read(const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // The names in a folder, hidden ones included.
    static std::set<std::string> names(const std::filesystem::path& folder) {
        std::set<std::string> out;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(folder, ec))
            out.insert(e.path().filename().string());
        return out;
    }

private:
    std::filesystem::path path_;
};

}  // namespace zorv::test
