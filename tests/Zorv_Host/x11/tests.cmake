# Desktop integration tests against a real X server (a private Xvfb started by the wrapper; the
# privacy curtain's test splits its screen into two monitors and writes a screenshot); the
# capture tests also record through GStreamer, whose lifetime allocations the suppressions name.
if(TARGET zorv_host)
  pkg_check_modules(ZORV_X11_TEST REQUIRED IMPORTED_TARGET x11 xtst xfixes xrandr)
  zorv_add_test(zorv_host_x11_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/X11DesktopTests.cpp ${CMAKE_CURRENT_LIST_DIR}/CaptureX11Tests.cpp
      ${CMAKE_CURRENT_LIST_DIR}/PrivacyCurtainX11Tests.cpp
    LIBS zorv_host zorv_test_support PkgConfig::ZORV_X11_TEST
    ENV "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/support/gstreamer.supp:fast_unwind_on_malloc=0"
    WRAPPER ${PROJECT_SOURCE_DIR}/tests/support/run-with-xvfb.sh)
endif()

# The host's own X connections beside Qt's xcb platform, as in the tray program's process: each case
# in a child process of its own, with a second X server of its own.
if(TARGET zorv_platform_desktop)
  find_package(Qt6 6.4 REQUIRED COMPONENTS Widgets)
  zorv_add_test(zorv_host_x11_qt_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/XConnectionBesideQtTests.cpp
    LIBS zorv_platform_desktop Qt6::Widgets X11
    ENV QT_QPA_PLATFORM=xcb "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/support/qt.supp"
    WRAPPER ${PROJECT_SOURCE_DIR}/tests/support/run-with-xvfb.sh)
endif()
