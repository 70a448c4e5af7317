#pragma once
// Fails the test run when any view drawn during it asked for a symbol this machine cannot draw (it
// would show a placeholder circle). Include once per test program.

#include <gtest/gtest.h>

#include "ZorvShared/DesignSystem/Views/ZorvSymbolIcons.hpp"

namespace zorv::uitest {

class NoUndrawableSymbols : public ::testing::Environment {
public:
    void TearDown() override {
        const QStringList missing = undrawableSymbolsRequested();
        EXPECT_TRUE(missing.isEmpty()) << "views asked for symbols that cannot be drawn here: "
                                       << missing.join(QStringLiteral(", ")).toStdString();
    }
};

inline ::testing::Environment* const kNoUndrawableSymbols =
    ::testing::AddGlobalTestEnvironment(new NoUndrawableSymbols);

}  // namespace zorv::uitest
