#pragma once
// A green (online) or red (offline) dot with a 2-point ring on its edge, marking a device beside its
// name. Hidden from accessibility: the text beside it says the same.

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
