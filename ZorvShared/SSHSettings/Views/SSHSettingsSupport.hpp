#pragma once
// Small pieces the SSH settings sections share: translation, the section frame and colours.

#include <QCoreApplication>
#include <QString>

#include "ZorvShared/DesignSystem/DesignTokens.hpp"

class QBoxLayout;
class QLabel;
class QWidget;

namespace zorv::sshsettingsui {

inline QString sshText(const char* source) {
    return QCoreApplication::translate("SSHSettings", source);
}

inline AppearanceColor accentBlue() {
    return AppearanceColor::fromHex("#2563EB", "#60A5FA");
}
inline AppearanceColor secondaryGrey() {
    return AppearanceColor::fromHex("#5B6472", "#A7B0BE");
}
inline AppearanceColor trustedGreen() {
    return AppearanceColor::fromHex("#16A34A", "#4ADE80");
}
inline AppearanceColor untrustedAmber() {
    return AppearanceColor::fromHex("#D97706", "#FBBF24");
}

// A section: header row (title, then whatever the caller adds), content, optional footer.
struct SectionFrame {
    QBoxLayout* header = nullptr;
    QBoxLayout* content = nullptr;
};
SectionFrame makeSection(QWidget* section, const QString& title, const QString& footer = {});
// "label ..... control" in one row.
void addLabelledRow(QBoxLayout* content, const QString& label, QWidget* control, QWidget* trailing = nullptr);

}  // namespace zorv::sshsettingsui
