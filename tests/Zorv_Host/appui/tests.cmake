# The shell's widgets (tray menu, settings window, e-mail sign-in sheet) under the offscreen Qt
# platform, with a dev backend in-process on loopback for the real sign-in.
if(TARGET zorv_host_ui AND TARGET zorv_devbackend)
  find_package(Qt6 6.4 REQUIRED COMPONENTS Widgets Test)
  zorv_add_test(zorv_host_ui_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/HostShellWidgetTests.cpp
    LIBS zorv_host_ui zorv_devbackend zorv_test_support Qt6::Test Boost::headers nlohmann_json::nlohmann_json
    ENV QT_QPA_PLATFORM=offscreen "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/support/qt.supp")
  # Qt's "emit" would clash with the logger's member of that name.
  target_compile_definitions(zorv_host_ui_tests PRIVATE QT_NO_KEYWORDS)
endif()
