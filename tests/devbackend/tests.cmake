# The dev backend, started in-process on an ephemeral loopback port, driven with plain HTTP and
# WebSocket clients.
if(TARGET zorv_devbackend)
  find_package(SQLite3 REQUIRED)
  zorv_add_test(devbackend_tests
    SOURCES
      ${CMAKE_CURRENT_LIST_DIR}/AccessTests.cpp
      ${CMAKE_CURRENT_LIST_DIR}/DatabaseTests.cpp
      ${CMAKE_CURRENT_LIST_DIR}/LimitsTests.cpp
      ${CMAKE_CURRENT_LIST_DIR}/RelayTests.cpp
      ${CMAKE_CURRENT_LIST_DIR}/SignalingTests.cpp
      ${CMAKE_CURRENT_LIST_DIR}/RestTests.cpp
      ${CMAKE_CURRENT_LIST_DIR}/TestClient.cpp
      ${CMAKE_CURRENT_LIST_DIR}/TransferTests.cpp
    LIBS zorv_devbackend Boost::headers nlohmann_json::nlohmann_json SQLite::SQLite3)
endif()

# The product's API client (ZorvAPIClient) against an in-process dev backend: both ends as shipped.
if(TARGET zorv_devbackend)
  zorv_add_test(devbackend_api_client_tests
    SOURCES
      ${CMAKE_CURRENT_LIST_DIR}/ApiClientIntegrationTests.cpp
      ${CMAKE_CURRENT_LIST_DIR}/TestClient.cpp
    LIBS zorv_devbackend zorv_shared Boost::headers nlohmann_json::nlohmann_json)
endif()
