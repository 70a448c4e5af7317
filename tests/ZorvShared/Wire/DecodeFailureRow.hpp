#pragma once
// One row of a table of messages that must fail to decode: the failure's kind, its coding path and,
// where the text matters to the other end, its exact description.

#include <string>

#include <gtest/gtest.h>

#include "ZorvShared/Wire/SignalingMessage.hpp"

namespace zorv::testing {

struct DecodeFailureRow {
    std::string json;
    wire::DecodeError::Kind kind;
    std::string path;
    std::string description = {};  // checked exactly when not empty
};

inline void expectSignalingDecodeFailure(const DecodeFailureRow& row) {
    SCOPED_TRACE(row.json);
    auto r = decodeSignalingMessage(row.json);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, row.kind) << r.error();
    EXPECT_EQ(r.error().pathText(), row.path);
    if (!row.description.empty()) {
        EXPECT_EQ(r.error().description, row.description);
    }
}

}  // namespace zorv::testing
