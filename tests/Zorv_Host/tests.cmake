# zorv_host_tests: unit tests of the host library; every .cpp under tests/Zorv_Host/unit/ joins it.
# Tests that need a wrapper (Xvfb, a network namespace) declare their own executables in a
# tests.cmake of their own subfolder.
file(GLOB_RECURSE ZORV_HOST_UNIT_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/unit/*.cpp)
if(ZORV_HOST_UNIT_TESTS AND TARGET zorv_host)
  # ICU: the listing tests set the locale whose order they expect.
  find_package(ICU REQUIRED COMPONENTS uc)
  zorv_add_test(zorv_host_tests SOURCES ${ZORV_HOST_UNIT_TESTS} LIBS zorv_host zorv_test_support ICU::uc)
  # A stand-in for the programs the host starts: it reports the signals it was started with.
  add_executable(zorv_signal_report ${CMAKE_CURRENT_LIST_DIR}/childsignals/SignalReport.cpp)
  target_link_libraries(zorv_signal_report PRIVATE zorv_settings)
  target_compile_definitions(zorv_host_tests PRIVATE ZORV_SIGNAL_REPORT="$<TARGET_FILE:zorv_signal_report>")
  add_dependencies(zorv_host_tests zorv_signal_report)
endif()
