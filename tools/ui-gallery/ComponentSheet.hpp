#pragma once
// One sheet holding the toolkit components the gallery does not show: buttons, dots, live status in
// every state, a form field with an error, the statistics overlay, the sidebar, the session menu and
// the annotation overlay, each with fixed sample data.

#include <QWidget>

namespace zorv {

QWidget* makeComponentSheet();

}  // namespace zorv
