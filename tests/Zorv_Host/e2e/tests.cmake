# zorv_host_e2e_tests: the host program end to end: the dev backend (in-process), ZorvHost --headless
# on a private Xvfb with its sign-in in a private GNOME Keyring, and headless Chromium running the
# dev backend's web client, all in a network namespace that has only loopback. Runs alone: it
# needs the CPU for real-time video and owns its X server's pointer and focus.
if(TARGET ZorvHost AND TARGET zorv_devbackend)
  zorv_add_test(zorv_host_e2e_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/HostEndToEndTests.cpp
    LIBS zorv_devbackend zorv_platform Boost::headers nlohmann_json::nlohmann_json X11
    # The host inherits these: GLib's and the DTLS stack's one-time allocations are not leaks.
    ENV "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/support/gstreamer.supp:fast_unwind_on_malloc=0"
    WRAPPER ${PROJECT_SOURCE_DIR}/tests/support/run-in-loopback-netns.sh
            sh ${PROJECT_SOURCE_DIR}/tests/support/with-secret-service.sh
            sh ${PROJECT_SOURCE_DIR}/tests/support/run-with-xvfb.sh)
  target_compile_definitions(zorv_host_e2e_tests PRIVATE ZORV_HOST_PROGRAM="$<TARGET_FILE:ZorvHost>")
  add_dependencies(zorv_host_e2e_tests ZorvHost)
  set_tests_properties(zorv_host_e2e_tests PROPERTIES RUN_SERIAL TRUE TIMEOUT 150)
endif()
