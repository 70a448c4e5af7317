#pragma once
// The host program's information values: the version keys every program has (AppBundleInfo::main)
// and the build stamp the build writes (commit, branch, time, build number).

#include "ZorvShared/API/AppBundleInfo.hpp"

namespace zorv {

AppBundleInfo hostBundleInfo();

}  // namespace zorv
