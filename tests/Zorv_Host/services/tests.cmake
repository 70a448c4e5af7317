# Host services against real peers: the notification forwarder over a fixture SQLite database, the
# snapshot uploader against an in-process dev backend, the clipboard over a real X server (a private
# Xvfb) the pair-approval notice, the session-bus notification forwarder and the file viewer over a
# private D-Bus session bus with a test notification daemon and a stand-in file manager.
if(TARGET zorv_host AND TARGET zorv_devbackend)
  find_package(SQLite3 REQUIRED)
  pkg_check_modules(ZORV_SERVICES_TEST_DEPS REQUIRED IMPORTED_TARGET libturbojpeg libplist-2.0)
  zorv_add_test(zorv_host_services_tests
    SOURCES
      ${CMAKE_CURRENT_LIST_DIR}/NotificationDatabaseForwarderTests.cpp
      ${CMAKE_CURRENT_LIST_DIR}/SnapshotUploaderTests.cpp
    LIBS zorv_devbackend_test_client zorv_host zorv_devbackend zorv_test_support SQLite::SQLite3 PkgConfig::ZORV_SERVICES_TEST_DEPS
         Boost::headers nlohmann_json::nlohmann_json)
endif()

if(TARGET zorv_host)
  zorv_add_test(zorv_host_clipboard_x11_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/ClipboardX11Tests.cpp
    LIBS zorv_host zorv_test_support
    WRAPPER ${PROJECT_SOURCE_DIR}/tests/support/run-with-xvfb.sh)

  pkg_check_modules(ZORV_SERVICES_SDBUS_TEST REQUIRED IMPORTED_TARGET libsystemd)
  zorv_add_test(zorv_host_notification_dbus_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/PairApprovalNotifierDBusTests.cpp
            ${CMAKE_CURRENT_LIST_DIR}/NotificationBusForwarderTests.cpp
            ${CMAKE_CURRENT_LIST_DIR}/FileViewerFreedesktopTests.cpp
    LIBS zorv_host zorv_test_support PkgConfig::ZORV_SERVICES_SDBUS_TEST
    WRAPPER sh ${PROJECT_SOURCE_DIR}/tests/support/with-session-bus.sh)
endif()
