#pragma once
// The one logger of the client's file browser (FSClient and its downloads).

#include "Platform/Logger.hpp"

namespace zorv {

inline const Logger& fileBrowserLog() {
    static const Logger logger("com.zorv.remote.client", "fs-client");
    return logger;
}

}  // namespace zorv
