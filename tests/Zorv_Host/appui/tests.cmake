# The shell's widgets (tray menu and icon, settings window and its look, e-mail sign-in sheet) under
# the offscreen Qt platform, with a dev backend in-process on loopback for the real sign-in.
if(TARGET zorv_host_ui AND TARGET zorv_devbackend)
  find_package(Qt6 6.4 REQUIRED COMPONENTS Widgets Test)
  # GSettings, kept in the program's memory, for the desktop's colour scheme.
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(ZORV_HOST_UI_TEST_GIO REQUIRED IMPORTED_TARGET gio-2.0)
  zorv_add_test(zorv_host_ui_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/HostShellWidgetTests.cpp ${CMAKE_CURRENT_LIST_DIR}/HostFaceWidgetTests.cpp
    LIBS zorv_host_ui zorv_devbackend zorv_test_support Qt6::Test Boost::headers nlohmann_json::nlohmann_json
         PkgConfig::ZORV_HOST_UI_TEST_GIO
    ENV QT_QPA_PLATFORM=offscreen "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/support/qt.supp")
  # Qt's "emit" would clash with the logger's member of that name.
  target_compile_definitions(zorv_host_ui_tests PRIVATE QT_NO_KEYWORDS)
endif()
