#pragma once
// FolderListing: the answer to a listing of one folder, as the file browser shows it and as one
// data-channel message can carry it. Hidden entries (names beginning with ".") are left out;
// folders come first, then the rest, each group in the order of names that people expect in the
// user's locale, letter case apart (TextCollator); names that compare equal keep the order in which
// the folder was read. A link is described as the link, never followed.
//
// A folder of any size is read in bounded memory and time per entry: while it is read, only the
// entries that sort first are kept (at most `maxEntries`), and only those are described. The answer
// then takes as many of them, in order, as fit in `maxMessageBytes` encoded; when entries are left
// out, its `error` says how many of how many, so the client shows what came and why the rest did
// not ("listing_truncated: 97590 of 100000 entries not listed (too many for one message)").
//
// Names must cross the wire as UTF-8 and come back unchanged to name the same file. An entry whose
// name (or whose folder's path) is not valid UTF-8 would arrive with U+FFFD in place of its bytes and
// could never be read or relayed; no escape of ours could be told apart from a real name that looks
// the same. Such entries are left out and counted in `error` like the entries that do not fit
// ("listing_truncated: 2 of 40 entries not listed (names that are not UTF-8)").
//
// A pure function of the folder's contents: runs on whatever thread calls it (the file service's
// read executor), never the data channel's delivering thread.

#include <dirent.h>

#include <cstddef>
#include <string>

#include "Platform/Result.hpp"
#include "ZorvShared/Wire/ControlMessage.hpp"

namespace zorv {

struct FolderListing {
    struct Limits {
        std::size_t maxMessageBytes = 0;  // the encoded fsListResponse never exceeds this
        std::size_t maxEntries = kMaxEntries;
    };
    // More than fits in any message the host sends, few enough to keep a huge folder cheap.
    static constexpr std::size_t kMaxEntries = 10000;
    static constexpr std::string_view kTruncated = "listing_truncated";

    // Reads `dir` (an open stream of the folder `folder`, whose descriptor describes entries) to
    // its end. Fails with the errno of a failed read.
    static Result<ControlMessage::FsListResponse, int> read(DIR* dir, const std::string& folder,
                                                            const std::string& requestId, Limits limits);

    // The error of an answer that lists `shown` of `total` entries, `notUtf8` of them left out for
    // their names and the rest for want of room.
    static std::string truncatedError(std::size_t shown, std::size_t total, std::size_t notUtf8 = 0);
};

}  // namespace zorv
