# The Hermes dashboard launcher, with a stand-in tool of our own in place of the agent's. The launcher
# is compiled in directly (it needs nothing else of the host library), so this test does not wait for
# the media pipeline to build.
add_executable(fake_hermes_dashboard ${CMAKE_CURRENT_LIST_DIR}/FakeHermesDashboard.cpp)
target_link_libraries(fake_hermes_dashboard PRIVATE zorv_settings)
zorv_add_test(zorv_host_ai_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ZorvAIProviderLauncherTests.cpp ${PROJECT_SOURCE_DIR}/Zorv_Host/AI/ZorvAIProviderLauncher.cpp
  LIBS zorv_shared zorv_test_http zorv_test_support)
target_compile_definitions(zorv_host_ai_tests PRIVATE ZORV_FAKE_HERMES="$<TARGET_FILE:fake_hermes_dashboard>")
add_dependencies(zorv_host_ai_tests fake_hermes_dashboard)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(zorv_host_ai_tests PRIVATE -Wno-mismatched-new-delete)
endif()
