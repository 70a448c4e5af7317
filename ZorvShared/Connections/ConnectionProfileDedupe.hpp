#pragma once
// ConnectionProfileDedupe: folds copies of one saved connection (entered twice, or arriving from
// other devices through the sync) into its newest revision. The survivor keeps a credential with
// something to sign in with, taken from a folded copy when it has none of its own.
//
// Copies are profiles with the same identity key: kind, host (trimmed, lower-cased), port and user
// name (trimmed, lower-cased). Two profiles for one server under different user names are two
// connections, each with its own secrets, and both stay.
//
// Pure: reads and changes nothing but its arguments' copies; any thread may call it.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "ZorvShared/Connections/ConnectionCredential.hpp"
#include "ZorvShared/Connections/ConnectionProfile.hpp"

namespace zorv {

struct ConnectionProfileDedupe {
    struct Result {
        std::vector<ConnectionProfile> profiles;  // survivors, sorted by name
        std::vector<std::string> removedProfileIds;
        std::map<std::string, ConnectionCredential> credentials;
        bool operator==(const Result&) const = default;
    };

    // credentials: keyed by profile id (other ids may be present and are left alone). Groups are
    // visited in the order of their first profile in the input.
    static Result dedupe(const std::vector<ConnectionProfile>& profiles,
                         std::map<std::string, ConnectionCredential> credentials);

    // Sorts by name, case-insensitively in the order of the current locale; stable.
    static void sortByName(std::vector<ConnectionProfile>& profiles);
    // The keys of that order, one per text: texts compare as their keys do, byte by byte.
    static std::vector<std::string> sortKeys(const std::vector<std::string_view>& texts);
};

}  // namespace zorv
