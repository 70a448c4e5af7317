#include "Zorv_Host/Services/FolderListing.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "Platform/Encoding.hpp"
#include "ZorvShared/Text/TextCollator.hpp"
#include "ZorvShared/Wire/Coding.hpp"
#include "ZorvShared/Wire/ControlWireCodec.hpp"

namespace zorv {

namespace {

using Response = ControlMessage::FsListResponse;

// An entry kept while the folder is read: what its place in the order needs.
struct Candidate {
    bool isDirectory = false;
    std::string key;           // the name's collation key
    std::uint64_t readAt = 0;  // its place in the folder's own order, for equal names
    std::string name;
};

bool sortsBefore(const Candidate& a, const Candidate& b) {
    if (a.isDirectory != b.isDirectory) return a.isDirectory;
    if (a.key != b.key) return a.key < b.key;
    return a.readAt < b.readAt;
}

bool isDirectoryEntry(int dirFd, const dirent& item) {
    if (item.d_type != DT_UNKNOWN) return item.d_type == DT_DIR;
    struct stat st {};
    return ::fstatat(dirFd, item.d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

Response::Entry describe(int dirFd, const std::string& folder, std::string name) {
    std::string path = folder;
    if (path.empty() || path.back() != '/') path.push_back('/');
    path += name;
    Response::Entry entry{std::move(name), std::move(path), false, std::nullopt, std::nullopt};
    struct stat st {};
    // Attributes that cannot be read still leave the entry listed, as a file with no size or date.
    if (::fstatat(dirFd, entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        entry.isDirectory = S_ISDIR(st.st_mode);
        if (!entry.isDirectory) entry.sizeBytes = static_cast<std::int64_t>(st.st_size);
        entry.modifiedAt =
            static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
    }
    return entry;
}

std::size_t encodedSize(const ControlMessage& message) {
    const auto encoded = ControlWireCodec::encodeControl(message);
    return encoded ? encoded->size() : 0;
}

}  // namespace

std::string FolderListing::truncatedError(std::size_t shown, std::size_t total, std::size_t notUtf8) {
    const std::size_t left = total - shown;
    std::string why = "too many for one message";
    if (notUtf8 == left)
        why = "names that are not UTF-8";
    else if (notUtf8 > 0)
        why = std::to_string(notUtf8) + " with names that are not UTF-8, " + std::to_string(left - notUtf8) +
              " too many for one message";
    return std::string(kTruncated) + ": " + std::to_string(left) + " of " + std::to_string(total) +
           " entries not listed (" + why + ")";
}

Result<Response, int> FolderListing::read(DIR* dir, const std::string& folder, const std::string& requestId,
                                          Limits limits) {
    const int dirFd = ::dirfd(dir);
    const TextCollator collator;
    // The entries that sort first so far, as a heap whose front is the last of them (the first to
    // give way to an entry that sorts before it).
    std::vector<Candidate> kept;
    std::uint64_t visible = 0;
    std::size_t notUtf8 = 0;
    // In a folder whose own path is not UTF-8, no entry's path would come back unchanged.
    const bool folderIsUtf8 = isValidUtf8(folder);
    for (;;) {
        errno = 0;
        const dirent* item = ::readdir(dir);
        if (item == nullptr) {
            if (errno != 0) return fail(errno);
            break;
        }
        const std::string_view name(item->d_name);
        if (name.empty() || name.front() == '.') continue;  // hidden entries, "." and ".." are never listed
        if (!folderIsUtf8 || !isValidUtf8(name)) {
            ++visible;
            ++notUtf8;
            continue;
        }
        Candidate candidate{isDirectoryEntry(dirFd, *item), collator.sortKey(name), visible++,
                            std::string(name)};
        if (kept.size() < limits.maxEntries) {
            kept.push_back(std::move(candidate));
            std::push_heap(kept.begin(), kept.end(), sortsBefore);
        } else if (!kept.empty() && sortsBefore(candidate, kept.front())) {
            std::pop_heap(kept.begin(), kept.end(), sortsBefore);
            kept.back() = std::move(candidate);
            std::push_heap(kept.begin(), kept.end(), sortsBefore);
        }
    }
    std::sort_heap(kept.begin(), kept.end(), sortsBefore);

    // The answer without entries, its error as long as it can get, and then entries as they fit:
    // each adds its own encoding and a separating comma.
    Response answer{requestId, folder, {}, truncatedError(0, visible, notUtf8)};
    std::size_t size = encodedSize(ControlMessage(answer));
    answer.entries.reserve(kept.size());
    for (auto& candidate : kept) {
        auto entry = describe(dirFd, folder, std::move(candidate.name));
        const auto encoded = wire::encodeJson(entry);
        const std::size_t more = (encoded ? encoded->size() : 0) + (answer.entries.empty() ? 0 : 1);
        if (!encoded || size + more > limits.maxMessageBytes) break;
        size += more;
        answer.entries.push_back(std::move(entry));
    }
    if (answer.entries.size() == visible)
        answer.error.reset();
    else
        answer.error = truncatedError(answer.entries.size(), visible, notUtf8);
    return answer;
}

}  // namespace zorv
