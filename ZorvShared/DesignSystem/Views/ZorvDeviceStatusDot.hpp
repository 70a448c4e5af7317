#pragma once
// A green (online) or red (offline) dot with a 2-point ring on its edge, marking whether a device is
// there beside its name, whatever else a badge beside it says of the device (its trust, say). Hidden
// from accessibility: the text beside it says the same.

#include <QWidget>

#include "ZorvShared/DesignSystem/DesignTokens.hpp"

namespace zorv {

class ZorvDeviceStatusDot : public QWidget {
public:
    ZorvDeviceStatusDot(bool online, double diameter, AppearanceColor haloColor, QWidget* parent = nullptr);
    bool online() const { return online_; }
    void setOnline(bool online);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool online_;
    AppearanceColor halo_;
};

}  // namespace zorv
