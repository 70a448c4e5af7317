# zorv_host_tests: the host's media pipeline, with the WebRTC test that runs the publisher against a
# second webrtcbin in one process over loopback ICE.
# zorv_host_browser_tests: the publisher against Debian's headless Chromium, run in a network
# namespace that has only loopback (skipped loudly when Chromium is missing).
file(GLOB ZORV_HOST_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp)
set(ZORV_HOST_TEST_ENV "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/support/gstreamer.supp")
zorv_add_test(zorv_host_tests
  SOURCES ${ZORV_HOST_TEST_SOURCES}
  LIBS zorv_host zorv_gstreamer zorv_test_support
  ENV ${ZORV_HOST_TEST_ENV})

zorv_add_test(zorv_host_browser_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/browser/WebRTCChromiumTests.cpp
  LIBS zorv_host zorv_gstreamer zorv_test_support Boost::headers nlohmann_json::nlohmann_json
  ENV ${ZORV_HOST_TEST_ENV}
  WRAPPER ${PROJECT_SOURCE_DIR}/tests/support/run-in-loopback-netns.sh)
