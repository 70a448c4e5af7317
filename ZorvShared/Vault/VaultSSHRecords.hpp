#pragma once
// The SSH records of a vault snapshot, kept as the JSON value they were read as and written back
// unchanged, until the SSH record types take their place.

#include "ZorvShared/Wire/LosslessJSONValue.hpp"

namespace zorv {

using SSHRecords = LosslessJSONValue;

// An SSH vault with schema version 1 and every record list empty.
LosslessJSONValue emptySSHRecords();

}  // namespace zorv
