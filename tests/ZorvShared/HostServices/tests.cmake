# The registered-device list against the dev backend on loopback: the device actions and the list
# widget (on the offscreen Qt platform). Its source lives in integration/, which the
# zorv_shared_tests glob leaves out.
if(TARGET zorv_devbackend)
  find_package(Qt6 6.4 REQUIRED COMPONENTS Widgets)
  zorv_add_test(device_list_integration_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/integration/DeviceListBackendTests.cpp
    LIBS zorv_devbackend_test_client zorv_shared_ui zorv_test_http nlohmann_json::nlohmann_json
    ENV QT_QPA_PLATFORM=offscreen "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/support/qt.supp")
endif()
