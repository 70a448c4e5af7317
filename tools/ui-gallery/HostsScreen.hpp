#pragma once
// The host list pieces with fixed sample data: host tiles and rows in each status (one with a
// screen snapshot), saved-connection cards and rows with and without the certificate warning, the
// mode picker and the session history with its rows and a refresh warning.

#include <QWidget>

namespace zorv {

QWidget* makeHostsScreen();

}  // namespace zorv
