# zorv_ai_tests: the AI module, against fake agents of our own on loopback (HTTP and WebSocket) and
# configuration files in temporary home folders.
add_library(zorv_test_agent STATIC ${PROJECT_SOURCE_DIR}/tests/support/agent/FakeAgentServer.cpp)
target_include_directories(zorv_test_agent PUBLIC ${PROJECT_SOURCE_DIR}/tests/support ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(zorv_test_agent PUBLIC zorv_test_http PRIVATE nlohmann_json::nlohmann_json zorv_settings)

file(GLOB ZORV_AI_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp)
zorv_add_test(zorv_ai_tests SOURCES ${ZORV_AI_TESTS} LIBS zorv_ai zorv_test_agent zorv_test_support Boost::headers)
