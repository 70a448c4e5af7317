# zorv_host_webrtc_tests: the WebRTC publisher, its colour conversion, encoder telemetry and size
# policy, with the publisher against a second webrtcbin in one process over loopback ICE.
# zorv_host_browser_tests: the publisher against Debian's headless Chromium, in a network namespace
# that has only loopback (skipped loudly when Chromium is missing).
if(TARGET zorv_host)
  file(GLOB ZORV_HOST_WEBRTC_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*Tests.cpp)
  list(FILTER ZORV_HOST_WEBRTC_TESTS EXCLUDE REGEX "WebRTCChromiumTests")
  # The slow unwinder lets the leak report see through GLib's frames to what the suppressions name.
  set(ZORV_HOST_WEBRTC_ENV
      "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/support/gstreamer.supp:fast_unwind_on_malloc=0")
  zorv_add_test(zorv_host_webrtc_tests
    SOURCES ${ZORV_HOST_WEBRTC_TESTS}
    LIBS zorv_host zorv_gstreamer zorv_test_support PkgConfig::ZORV_FFMPEG
    ENV ${ZORV_HOST_WEBRTC_ENV})
  zorv_add_test(zorv_host_browser_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/WebRTCChromiumTests.cpp
    LIBS zorv_host zorv_gstreamer zorv_test_support Boost::headers nlohmann_json::nlohmann_json
    ENV ${ZORV_HOST_WEBRTC_ENV}
    WRAPPER ${PROJECT_SOURCE_DIR}/tests/support/run-in-loopback-netns.sh)
endif()
