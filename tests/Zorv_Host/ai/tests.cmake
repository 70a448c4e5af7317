# The host half of the AI agent bridge: the Hermes dashboard launcher, with a stand-in tool of our own
# in place of the agent's, and the AI tunnel host against agents of our own on loopback. The bridge
# comes from the host library as built (compiling its Beast files a second time for these tests
# would cost minutes of a small CI machine).
add_executable(fake_hermes_dashboard ${CMAKE_CURRENT_LIST_DIR}/FakeHermesDashboard.cpp)
target_link_libraries(fake_hermes_dashboard PRIVATE zorv_settings)
zorv_add_test(zorv_host_ai_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ZorvAIProviderLauncherTests.cpp ${CMAKE_CURRENT_LIST_DIR}/ZorvAITunnelHostTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/TunnelChatTests.cpp
  LIBS zorv_host zorv_ai zorv_shared zorv_test_http zorv_test_support)
target_compile_definitions(zorv_host_ai_tests PRIVATE ZORV_FAKE_HERMES="$<TARGET_FILE:fake_hermes_dashboard>")
add_dependencies(zorv_host_ai_tests fake_hermes_dashboard)
