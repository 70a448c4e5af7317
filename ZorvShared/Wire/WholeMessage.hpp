#pragma once
// Decoding of one whole wire message (a signaling message, a data-channel control message). Its
// top-level value must be an object, so a message that is JSON null has the wrong type: only null
// under a key is a missing value. Included by the two message entry points only.

#include <string_view>

#include "ZorvShared/Wire/Coding.hpp"

namespace zorv::wire {

template <class T>
Result<T, DecodeError> decodeWholeMessage(std::string_view text, CodingOptions options = {}) {
    auto decoded = decodeJson<T>(text, options);
    if (!decoded && decoded.error().kind == DecodeError::Kind::valueNotFound && decoded.error().codingPath.empty())
        return fail(DecodeError{DecodeError::Kind::typeMismatch, {}, "Expected to decode Dictionary but found a null instead."});
    return decoded;
}

}  // namespace zorv::wire
