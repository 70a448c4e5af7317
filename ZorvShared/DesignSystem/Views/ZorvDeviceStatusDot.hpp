#pragma once
// A green (online) or red (offline) dot with a 2-point ring on its edge, marking a device beside its
// name. Hidden from accessibility: the text beside it says the same. A screen that sets a status
// badge beside the dot may draw the offline dot in the badge's colour instead (the host tiles and rows
// draw it in the offline grey of their "Offline" badge), so the two never disagree.

#include <QWidget>

#include "ZorvShared/DesignSystem/DesignTokens.hpp"

namespace zorv {

class ZorvDeviceStatusDot : public QWidget {
public:
    ZorvDeviceStatusDot(bool online, double diameter, AppearanceColor haloColor, QWidget* parent = nullptr);
    bool online() const { return online_; }
    void setOnline(bool online);
    // The colour of the offline dot: danger (red) unless a screen says otherwise.
    void setOfflineToken(ZorvColorToken token);
    ZorvColorToken offlineToken() const { return offlineToken_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool online_;
    AppearanceColor halo_;
    ZorvColorToken offlineToken_ = ZorvColorToken::danger;
};

}  // namespace zorv
