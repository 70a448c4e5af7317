#pragma once
// One QApplication for the whole widget test run, and small helpers to find widgets by name.

#include <gtest/gtest.h>

#include <QApplication>
#include <QVariantAnimation>
#include <QWidget>
#include <memory>

#include "ZorvShared/DesignSystem/DesignTokens.hpp"
#include "ZorvShared/DesignSystem/Views/ZorvAppearance.hpp"

namespace zorv::uitest {

inline QApplication& app() {
    static int argc = 1;
    static char name[] = "zorv_shared_ui_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* instance = new QApplication(argc, argv);
    return *instance;
}

template <class T = QWidget>
T* named(const QWidget* root, const QString& name) {
    return root->findChild<T*>(name);
}

// Lays a widget out at a width (its own height) and processes the pending events.
inline void layOut(QWidget* w, int width) {
    w->resize(width, 100);
    w->show();
    QApplication::processEvents();
    const int h = w->hasHeightForWidth() ? w->heightForWidth(width) : w->sizeHint().height();
    w->resize(width, h);
    QApplication::processEvents();
}

// Brings a running animation to its end at once, as the passing of its duration would.
inline void finish(QVariantAnimation* animation) {
    if (animation->state() == QAbstractAnimation::Running) animation->setCurrentTime(animation->duration());
}

inline const Appearance kAppearances[] = {Appearance::light, Appearance::dark};

// A widget test that runs once in each appearance, its widgets on a root of that appearance.
class AppearanceTest : public ::testing::TestWithParam<Appearance> {
protected:
    void SetUp() override {
        app();
        root_ = std::make_unique<QWidget>();
        applyAppearance(root_.get(), GetParam());
    }
    QWidget* root() { return root_.get(); }
    std::unique_ptr<QWidget> root_;
};

}  // namespace zorv::uitest
