# zorv_host_tests: the host's media pipeline. The WebRTC tests run two peers in one process over
# loopback ICE; the browser test starts Debian's headless Chromium (skipped when it is missing).
file(GLOB_RECURSE ZORV_HOST_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp)
if(NOT EXISTS ${PROJECT_SOURCE_DIR}/ZorvShared/Wire/ControlWireCodec.hpp)
  list(FILTER ZORV_HOST_TEST_SOURCES EXCLUDE REGEX "WebRTC(Loopback|Chromium|Publisher)")
endif()
zorv_add_test(zorv_host_tests
  SOURCES ${ZORV_HOST_TEST_SOURCES}
  LIBS zorv_host zorv_gstreamer zorv_test_support
  ENV "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/support/gstreamer.supp")
