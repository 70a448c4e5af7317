#pragma once
// VaultKeyChange: one change of the vault folder's key state ("vault.enc", "vault.salt",
// "vault.mode") that happens whole or not at all, also when the process is killed half-way. The
// sealed file and the mode must never disagree: a file sealed under a passphrase key while the mode
// says "randomKeychain" (or the other way round) cannot be opened at the next start.
//
// The new files are written beside the old ones as "<name>.next" (fsynced), then a record of the
// change ("vault.keychange") is written and renamed into place: that rename is the one moment at
// which the change happens. The staged files are then renamed over the old ones and the record is
// removed. recover(), run when the vault opens, finishes a change whose record exists and drops
// the staged files of one whose record was never written.
//
// Blocking file work: called on a BlockingPool thread by VaultFileQueue, with the folder lock held.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Files.hpp"
#include "Platform/Result.hpp"

namespace zorv {

class VaultKeyChange {
public:
    struct Entry {
        std::string name;                  // "vault.enc", "vault.salt" or "vault.mode"
        std::optional<std::string> bytes;  // the file's new content; none removes the file
    };
    // Told the name of each step as it completes; tests stop the process there.
    using StepHook = std::function<void(std::string_view step)>;

    static constexpr std::string_view recordName = "vault.keychange";

    // Stages, records and applies the change. An error before the record is written leaves every
    // file as it was; one after it leaves the change for recover() to finish.
    static Result<void, FileError> commit(const std::filesystem::path& folder,
                                          const std::vector<Entry>& entries, const StepHook& onStep);
    // Finishes or drops an interrupted change and removes the temporary files that killed writes of
    // the vault's files left behind.
    static void recover(const std::filesystem::path& folder, const StepHook& onStep);
};

}  // namespace zorv
