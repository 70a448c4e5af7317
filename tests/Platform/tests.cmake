# A program that logs one line, for the tests of where the logger's lines go.
add_executable(zorv_log_line ${CMAKE_CURRENT_LIST_DIR}/logline/LogLine.cpp)
target_link_libraries(zorv_log_line PRIVATE zorv_platform zorv_settings)
target_include_directories(zorv_log_line PRIVATE ${PROJECT_SOURCE_DIR})
target_compile_definitions(zorv_platform_tests PRIVATE ZORV_LOG_LINE_PROGRAM="$<TARGET_FILE:zorv_log_line>")
# Whether the logger can reach the journal in this build (libsystemd).
if(SYSTEMD_FOUND)
  target_compile_definitions(zorv_platform_tests PRIVATE ZORV_TEST_HAVE_JOURNAL=1)
endif()
add_dependencies(zorv_platform_tests zorv_log_line)
