#pragma once
// The Files screen with fixed sample data: a folder listing with a running, a saved and a failed
// download, and a transfer sent to the host, as a live session shows it.

#include <QWidget>

namespace zorv {

QWidget* makeFilesScreen();

}  // namespace zorv
