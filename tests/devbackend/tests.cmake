# The dev backend, started in-process on an ephemeral loopback port, driven with plain HTTP and
# WebSocket clients.
if(TARGET zorv_devbackend)
  # The plain HTTP/WebSocket client the dev backend's tests drive it with, compiled once for every
  # test program that starts a dev backend (it is one of the heaviest files to compile).
  add_library(zorv_devbackend_test_client STATIC ${CMAKE_CURRENT_LIST_DIR}/TestClient.cpp)
  target_include_directories(zorv_devbackend_test_client PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(zorv_devbackend_test_client
    PUBLIC zorv_devbackend Boost::headers nlohmann_json::nlohmann_json PRIVATE zorv_settings)

  find_package(SQLite3 REQUIRED)
  zorv_add_test(devbackend_tests
    SOURCES
      ${CMAKE_CURRENT_LIST_DIR}/AccessTests.cpp
      ${CMAKE_CURRENT_LIST_DIR}/DatabaseTests.cpp
      ${CMAKE_CURRENT_LIST_DIR}/LimitsTests.cpp
      ${CMAKE_CURRENT_LIST_DIR}/RelayTests.cpp
      ${CMAKE_CURRENT_LIST_DIR}/SignalingTests.cpp
      ${CMAKE_CURRENT_LIST_DIR}/RestTests.cpp
      ${CMAKE_CURRENT_LIST_DIR}/TransferTests.cpp
    LIBS zorv_devbackend_test_client zorv_devbackend Boost::headers nlohmann_json::nlohmann_json SQLite::SQLite3)
endif()

# The product's API client (ZorvAPIClient) against an in-process dev backend: both ends as shipped.
if(TARGET zorv_devbackend)
  zorv_add_test(devbackend_api_client_tests
    SOURCES
      ${CMAKE_CURRENT_LIST_DIR}/ApiClientIntegrationTests.cpp
    LIBS zorv_devbackend_test_client zorv_devbackend zorv_shared Boost::headers nlohmann_json::nlohmann_json)
endif()
