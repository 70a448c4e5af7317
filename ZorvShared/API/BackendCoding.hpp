#pragma once
// How the backend's JSON is written and read: keys are the field names, absent optionals are left
// out, and dates travel as ISO-8601 text (read with or without fractional seconds, written in UTC
// with whole seconds and "Z").

#include "ZorvShared/Wire/Coding.hpp"

namespace zorv {

inline constexpr wire::CodingOptions backendCoding{wire::DateCoding::iso8601};

}  // namespace zorv
