#pragma once
// SyncPayloadScope: what a vault snapshot carries. "credentialsIncluded": credentials and every SSH
// record; "metadataOnly": profiles, tombstones and SSH known-host records only. The vault writes
// credentialsIncluded into every snapshot it saves locally and reads a missing scope as that.

#include "ZorvShared/Wire/Enum.hpp"

namespace zorv {

enum class SyncPayloadScope { metadataOnly, credentialsIncluded };
ZORV_ENUM(SyncPayloadScope, metadataOnly, credentialsIncluded)

}  // namespace zorv
