#pragma once
// ZorvPlatformIdentityMark: the square glyph that says what kind of machine or connection an item
// stands for. Every kind but Windows is a symbol; Windows is an own drawing of four panes leaning
// back by 8 degrees. The caller chooses the side and the colour; assistive technologies hear the
// kind's name ("Mac", "SSH"; a registered host "Host"), not the symbol's. Holds no state beyond its
// three fields; UI thread.

#include <QWidget>

#include "ZorvShared/Connections/ConnectionProfile.hpp"
#include "ZorvShared/DesignSystem/DesignTokens.hpp"
#include "ZorvShared/Hosts/ZorvPlatformIdentityKind.hpp"

namespace zorv {

class ZorvPlatformIdentityMark : public QWidget {
public:
    ZorvPlatformIdentityMark(ZorvPlatformIdentityKind kind, double size, AppearanceColor color, double opacity = 1.0,
                             QWidget* parent = nullptr);
    ZorvPlatformIdentityMark(DeviceKind deviceKind, double size, AppearanceColor color, double opacity = 1.0,
                             QWidget* parent = nullptr);
    ZorvPlatformIdentityMark(ConnectionProfile::Kind connectionKind, double size, AppearanceColor color,
                             double opacity = 1.0, QWidget* parent = nullptr);

    ZorvPlatformIdentityKind kind() const { return kind_; }
    double markSize() const { return size_; }
    // The colour the symbol or the logo's panes are drawn in, as resolved now.
    QColor markColor() const;
    // The square the Windows logo is drawn in (0.74 of the side, centred).
    QRectF logoRect() const;
    // The transform that leans the logo: a turn about the vertical axis through its centre.
    QTransform logoTransform() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ZorvPlatformIdentityKind kind_;
    double size_;
    AppearanceColor color_;
    double opacity_;
};

}  // namespace zorv
