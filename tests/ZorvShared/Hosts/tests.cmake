# The host list against the dev backend on loopback: snapshots uploaded by a host reach a client's
# tile through the snapshot store, and the session history lists what the backend recorded. The
# widgets run on the offscreen Qt platform. Its sources live in integration/, which the
# zorv_shared_tests glob leaves out.
if(TARGET zorv_devbackend)
  find_package(Qt6 6.4 REQUIRED COMPONENTS Widgets)
  zorv_add_test(hosts_integration_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/integration/HostListBackendTests.cpp
    LIBS zorv_devbackend zorv_shared_ui zorv_test_http nlohmann_json::nlohmann_json
    ENV QT_QPA_PLATFORM=offscreen "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/support/qt.supp")
endif()
