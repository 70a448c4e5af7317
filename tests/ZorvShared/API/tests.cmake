# The backend client's callers against the dev backend, on loopback. Its sources live in
# integration/, which the zorv_shared_tests glob leaves out.
if(TARGET zorv_devbackend)
  zorv_add_test(api_integration_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/integration/IceServerResolverIntegrationTests.cpp
    LIBS zorv_devbackend zorv_shared zorv_test_http nlohmann_json::nlohmann_json)
endif()
