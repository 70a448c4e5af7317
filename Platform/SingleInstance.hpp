#pragma once
// SingleInstance: one running host per user. The first process to take the lock file in the
// user's runtime folder becomes the primary and listens on a local socket beside it; a later
// process finds the lock taken, sends its request ("open-settings") over the socket and exits.
//
// The lock is an flock() on an open file, so it goes away with the process however it ends, and a
// socket left behind by a crashed primary is replaced by the next one. The folder must be the
// user's own with mode 0700 ($XDG_RUNTIME_DIR, else one made under the temporary folder), so no
// other user can take the lock first or answer on the socket; a folder that is not is refused
// (`unsafeFolder`) and the program does not start. Owned by the program's entry; requests are read
// on the thread that watches listenFd().

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zorv {

class SingleInstance {
public:
    // failed: no guard (the program runs without one); unsafeFolder: the folder is someone else's
    // or open to others (the program must not run).
    enum class Role { primary, secondary, failed, unsafeFolder };
    static constexpr std::size_t kMaxRequestBytes = 256;

    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Becomes the primary for folder/name, or hands request to the running primary. A secondary
    // or a failure returns an object without a listening socket.
    static std::unique_ptr<SingleInstance> acquire(const std::filesystem::path& folder,
                                                   const std::string& name, const std::string& request);
    // $XDG_RUNTIME_DIR, else a folder of the user's own under the temporary folder.
    static std::filesystem::path defaultFolder();

    Role role() const { return role_; }
    // The listening socket of a primary (non-blocking), else -1.
    int listenFd() const { return listenFd_; }
    // The requests of every waiting connection (each one line, at most kMaxRequestBytes).
    std::vector<std::string> acceptRequests();

private:
    SingleInstance() = default;

    Role role_ = Role::failed;
    int lockFd_ = -1;
    int listenFd_ = -1;
    std::filesystem::path socketPath_;
};

}  // namespace zorv
