#pragma once
// The registered-device list ("Devices & Trust") for a sample account: this Mac with its client app,
// a pending iPhone, a blocked and signed-out Windows PC with an action running, and the error line
// of a failed kick.

#include <QWidget>

namespace zorv {

// The list alone, drawn from a fixed state (no backend).
QWidget* makeSampleDeviceList();
// The list as the access page shows it: in the page's card, on the window's canvas.
QWidget* makeDeviceListScreen();

}  // namespace zorv
