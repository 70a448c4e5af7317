#include "ZorvShared/Vault/VaultKeyChange.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace zorv {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 3> kFiles{"vault.enc", "vault.salt", "vault.mode"};
constexpr std::string_view kStaged = ".next";
constexpr std::size_t kMaxRecordBytes = 4096;

bool isVaultFile(std::string_view name) {
    for (std::string_view f : kFiles)
        if (f == name) return true;
    return false;
}

FileError keyChangeFileError(std::string_view what, const fs::path& p, int err) {
    return FileError{err, std::string(what) + " " + p.string() + ": " + std::strerror(err)};
}

void step(const VaultKeyChange::StepHook& onStep, const std::string& name) {
    if (onStep) onStep(name);
}

void syncFolder(const fs::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

fs::path stagedPath(const fs::path& folder, std::string_view name) {
    return folder / (std::string(name) + std::string(kStaged));
}

std::string recordText(const std::vector<VaultKeyChange::Entry>& entries) {
    std::string text;
    for (const auto& e : entries) text += (e.bytes ? "install " : "remove ") + e.name + "\n";
    return text;
}

// The entries of a record (their bytes are in the staged files); none when it is not one of ours.
std::optional<std::vector<VaultKeyChange::Entry>> parseRecord(std::string_view text) {
    std::vector<VaultKeyChange::Entry> entries;
    while (!text.empty()) {
        const auto end = text.find('\n');
        if (end == std::string_view::npos) return std::nullopt;
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end + 1);
        const auto space = line.find(' ');
        if (space == std::string_view::npos) return std::nullopt;
        const std::string_view verb = line.substr(0, space);
        const std::string_view name = line.substr(space + 1);
        if (!isVaultFile(name) || (verb != "install" && verb != "remove")) return std::nullopt;
        entries.push_back({std::string(name),
                           verb == "install" ? std::optional<std::string>(std::string()) : std::nullopt});
    }
    return entries;
}

// Puts the staged files in place and removes what the change removes. Repeating it after a kill is
// harmless: a staged file already renamed is simply gone.
Result<void, FileError> apply(const fs::path& folder, const std::vector<VaultKeyChange::Entry>& entries,
                              const VaultKeyChange::StepHook& onStep) {
    for (const auto& e : entries) {
        const fs::path target = folder / e.name;
        if (e.bytes) {
            const fs::path staged = stagedPath(folder, e.name);
            if (std::rename(staged.c_str(), target.c_str()) != 0 && errno != ENOENT)
                return fail(keyChangeFileError("rename", staged, errno));
            step(onStep, "installed " + e.name);
        } else {
            if (std::remove(target.c_str()) != 0 && errno != ENOENT)
                return fail(keyChangeFileError("remove", target, errno));
            step(onStep, "removed " + e.name);
        }
    }
    syncFolder(folder);
    const fs::path record = folder / std::string(VaultKeyChange::recordName);
    if (std::remove(record.c_str()) != 0 && errno != ENOENT)
        return fail(keyChangeFileError("remove", record, errno));
    syncFolder(folder);
    step(onStep, "finished");
    return {};
}

void removeStaged(const fs::path& folder) {
    for (std::string_view name : kFiles) std::remove(stagedPath(folder, name).c_str());
}

// ".vault.enc.tmp-3fa9c0..." and the like: what writeFileAtomically leaves when killed before its rename.
bool isTemporaryLeftover(const std::string& name) {
    if (name.empty() || name[0] != '.') return false;
    const auto tmp = name.find(".tmp-");
    if (tmp == std::string::npos) return false;
    std::string_view base = std::string_view(name).substr(1, tmp - 1);
    if (base == VaultKeyChange::recordName) return true;
    if (base.size() > kStaged.size() && base.substr(base.size() - kStaged.size()) == kStaged)
        base.remove_suffix(kStaged.size());
    return isVaultFile(base);
}

}  // namespace

Result<void, FileError> VaultKeyChange::commit(const fs::path& folder, const std::vector<Entry>& entries,
                                               const StepHook& onStep) {
    if (entries.empty()) return {};
    for (const auto& e : entries) {
        if (!isVaultFile(e.name)) return fail(FileError{EINVAL, "not a vault file: " + e.name});
        if (!e.bytes) continue;
        if (auto written = writeFileAtomically(stagedPath(folder, e.name), *e.bytes, 0600); !written) {
            removeStaged(folder);
            return written;
        }
        step(onStep, "staged " + e.name);
    }
    // The change happens here: from now on a start finds the record and completes it.
    if (auto recorded = writeFileAtomically(folder / std::string(recordName), recordText(entries), 0600);
        !recorded) {
        removeStaged(folder);
        return recorded;
    }
    step(onStep, "recorded");
    return apply(folder, entries, onStep);
}

void VaultKeyChange::recover(const fs::path& folder, const StepHook& onStep) {
    const fs::path record = folder / std::string(recordName);
    auto text = readWholeFile(record, kMaxRecordBytes);
    if (text) {
        if (auto entries = parseRecord(*text)) {
            (void)apply(folder, *entries, onStep);
        } else {
            std::remove(record.c_str());  // not a record this vault wrote
        }
    }
    // Staged files without a record belong to a change that never happened.
    if (!fs::exists(record)) removeStaged(folder);
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (isTemporaryLeftover(name) && it->symlink_status(ec).type() == fs::file_type::regular)
            std::remove(it->path().c_str());
    }
}

}  // namespace zorv
