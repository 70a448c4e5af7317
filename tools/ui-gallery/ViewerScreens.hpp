#pragma once
// The VNC viewer's four faces (connecting, authorising, connected with a sample picture and the bar,
// disconnected with a reason) and the placeholder of a protocol without a viewer, side by side.

#include <QWidget>

namespace zorv {

QWidget* makeViewerScreens();

}  // namespace zorv
