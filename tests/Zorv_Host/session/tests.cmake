# The host runtime against a dev backend started in-process on loopback, the logind power events
# against a stand-in logind on a private bus, and the network path monitor in a network namespace
# of its own (a link it can add, take down and remove).
if(TARGET zorv_devbackend AND TARGET zorv_host)
  zorv_add_test(zorv_host_session_tests
    SOURCES
      ${CMAKE_CURRENT_LIST_DIR}/AppStateDevBackendTests.cpp
    LIBS zorv_devbackend_test_client zorv_host zorv_devbackend zorv_test_support Boost::headers nlohmann_json::nlohmann_json)
endif()
if(TARGET zorv_platform_desktop)
  pkg_check_modules(ZORV_SESSION_SDBUS_TEST REQUIRED IMPORTED_TARGET libsystemd)
  zorv_add_test(zorv_power_events_dbus_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/PowerEventsLogindTests.cpp
    LIBS zorv_platform_desktop zorv_test_support Boost::headers PkgConfig::ZORV_SESSION_SDBUS_TEST
    WRAPPER sh ${PROJECT_SOURCE_DIR}/tests/support/with-session-bus.sh)
endif()
if(TARGET zorv_platform)
  zorv_add_test(zorv_network_path_netns_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/NetworkPathMonitorNetnsTests.cpp
    LIBS zorv_platform zorv_test_support
    WRAPPER ${PROJECT_SOURCE_DIR}/tests/support/run-in-loopback-netns.sh)
endif()
