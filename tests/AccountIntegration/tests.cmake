# The account controller against a dev backend started in-process on an ephemeral loopback port.
# A folder of its own: everything under tests/ZorvShared joins zorv_shared_tests.
if(TARGET zorv_devbackend)
  zorv_add_test(account_integration_tests
    SOURCES
      ${CMAKE_CURRENT_LIST_DIR}/SessionTests.cpp
      ${CMAKE_CURRENT_LIST_DIR}/SignInTests.cpp
    LIBS zorv_devbackend_test_client zorv_shared zorv_devbackend Boost::headers nlohmann_json::nlohmann_json)
endif()
