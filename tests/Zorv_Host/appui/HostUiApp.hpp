#pragma once
// The one QApplication of the host's widget tests, configured as the program configures its own.

#include <QApplication>

#include "Zorv_Host/App/Views/ZorvHostSettingsWindow.hpp"

namespace zorv::testing {

inline QApplication& uiApp() {
    static int argc = 1;
    static char name[] = "zorv_host_ui_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* instance = [] {
        auto* app = new QApplication(argc, argv);
        configureHostApplication(*app);
        return app;
    }();
    return *instance;
}

}  // namespace zorv::testing
