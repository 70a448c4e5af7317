# The host half of the AI agent bridge: the Hermes dashboard launcher, with a stand-in tool of our own
# in place of the agent's, and the AI tunnel host against agents of our own on loopback. The bridge's
# sources are compiled in directly (they need nothing else of the host library), so these tests do
# not wait for the media pipeline to build.
add_executable(fake_hermes_dashboard ${CMAKE_CURRENT_LIST_DIR}/FakeHermesDashboard.cpp)
target_link_libraries(fake_hermes_dashboard PRIVATE zorv_settings)
file(GLOB ZORV_HOST_AI_BRIDGE_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/Zorv_Host/AI/*.cpp)
zorv_add_test(zorv_host_ai_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ZorvAIProviderLauncherTests.cpp ${CMAKE_CURRENT_LIST_DIR}/ZorvAITunnelHostTests.cpp
          ${ZORV_HOST_AI_BRIDGE_SOURCES}
  LIBS zorv_ai zorv_shared zorv_test_http zorv_test_support)
target_compile_definitions(zorv_host_ai_tests PRIVATE ZORV_FAKE_HERMES="$<TARGET_FILE:fake_hermes_dashboard>")
add_dependencies(zorv_host_ai_tests fake_hermes_dashboard)
