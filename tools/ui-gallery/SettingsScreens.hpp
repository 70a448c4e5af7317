#pragma once
// The host's settings window on each of its five pages and the e-mail sign-in sheet, for one
// sample host (signed in, a pending request, a live session, an update, two issues to attend to).

#include <QWidget>

namespace zorv {

QWidget* makeSettingsScreens();

}  // namespace zorv
