#pragma once
// Decoding of one whole wire message (a signaling message, a data-channel control message). Its
// top-level value must be an object, so a message that is JSON null has the wrong type: only null
// under a key is a missing value. The union coding itself says so at the top level, so this entry
// point and wire::decodeJson of a message agree.

#include <string_view>

#include "ZorvShared/Wire/Coding.hpp"

namespace zorv::wire {

template <class T>
Result<T, DecodeError> decodeWholeMessage(std::string_view text, CodingOptions options = {}) {
    return decodeJson<T>(text, options);
}

}  // namespace zorv::wire
