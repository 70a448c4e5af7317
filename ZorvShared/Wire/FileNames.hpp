#pragma once
// Fitting a file name that came from a peer to what the local file system takes.

#include <cstddef>
#include <string>

namespace zorv::control {

// The name cut to at most maxBytes bytes: characters go from the end of its stem (never a
// multi-byte character in half), so a long name keeps its extension.
std::string fittedFileName(std::string name, std::size_t maxBytes);

}  // namespace zorv::control
