#pragma once
// What the vault sync tests share: a private folder removed at the end, and a way to run a task on
// the test's io_context and take its value.

#include <stdlib.h>

#include <filesystem>
#include <string>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "ZorvShared/VaultSync/SyncEnvelope.hpp"
#include "http/RunTask.hpp"

namespace zorv::synctest {

class TempFolder {
public:
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "zorv-vaultsync-XXXXXX").string();
        if (::mkdtemp(pattern.data())) path_ = pattern;
        EXPECT_FALSE(path_.empty());
    }
    ~TempFolder() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

template <class T>
T run(boost::asio::io_context& io, Task<T> task) {
    auto value = testing::runTask(io, std::move(task));
    if (!value) throw std::runtime_error("the task did not finish");
    return std::move(*value);
}

inline SyncEnvelope envelope(std::string deviceId, std::string vault) {
    SyncEnvelope e;
    e.uploadedAt = std::chrono::system_clock::time_point(std::chrono::milliseconds(1'715'000'000'250));
    e.deviceId = std::move(deviceId);
    e.vault = std::move(vault);
    e.vaultBytes = static_cast<std::int64_t>(e.vault.size());
    return e;
}

}  // namespace zorv::synctest
