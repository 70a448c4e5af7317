# zorv_host_e2e_tests: the host program end to end: the dev backend (in-process), ZorvHost --headless
# on a private Xvfb with its sign-in in a private GNOME Keyring, and headless Chromium running the
# dev backend's web client, all in a network namespace of their own with an ordinary interface (a
# veth pair, tests/support/run-in-veth-netns.sh), where ICE gathers as on a user's machine.
# zorv_host_soak_tests: the same set-up holding a bounded run of consecutive sessions, checking
# that the host's descriptors, threads, pipelines, Xvfb servers and memory stay flat.
# zorv_host_services_e2e_tests: the same set-up (one host, one browser for every scenario) with a
# fake AI agent on loopback: snapshot, file-browser and AI-agent sessions and file relays.
# zorv_host_desktop_events_e2e_tests: the same set-up with a system bus of its own (a stand-in
# logind) and a notification server on the private session bus: the web client's Files panel,
# notifications, sleep and wake, and a network change, on one running host.
# zorv_host_teardown_e2e_tests: the same set-up with its paths held to 8 Mbit/s (tc's token bucket
# filter, inside the test's own network namespace): sessions ended while their channel is full
# (also after the client closed its channel and UDP was dropped, by a u32 filter into a zero-length
# FIFO, so that the host's send can never finish), a client killed mid-download and an agent's
# burst on a slow path.
# zorv_host_stall_e2e_tests: the same set-up with a second browser (another device of the account):
# a browser frozen mid-download (SIGSTOP) gives way to the next device within seconds while an
# idle one keeps its session, and the host's X server stopped holds up no file session and no
# SIGTERM; a session's private X server stopped holds up only that session, and goes with it; one
# table stops the host's X server under a session on a monitor of its screen, on a private X server
# and on the physical display, with the privacy curtain or a new session asked for before or during
# the stop: the runtime, the session's end and another device hold up nothing; and, the server
# running again under the session, the curtain asked for goes up and the display list is sent whole;
# the host ended by SIGTERM during the stop, the desktop is put back as the server runs again.
# zorv_run_script_e2e_tests: scripts/run.sh itself, on a pseudo-terminal, stopped by Ctrl-C and by
# its terminal closing, with the web client's sign-in, pointer, files and relays along the way.
# All run alone: they need the CPU for real-time video and own their X server's pointer and focus.
# zorv_host_trust_e2e_tests: the same host and dev backend without a browser: a host whose device
# loses its trust while the client app's token is in the keyring, and a stop in the middle of that
# (mostly waiting on the host's timers, so it runs beside the others).
if(TARGET ZorvHost AND TARGET zorv_devbackend)
  foreach(zorv_e2e_test IN ITEMS zorv_host_e2e_tests:HostEndToEndTests zorv_host_soak_tests:HostSoakTests
                               zorv_host_services_e2e_tests:HostServicesEndToEndTests
                               zorv_host_desktop_events_e2e_tests:HostDesktopEventsEndToEndTests
                               zorv_host_teardown_e2e_tests:HostTeardownEndToEndTests
                               zorv_host_stall_e2e_tests:HostStallEndToEndTests)
    string(REPLACE ":" ";" zorv_e2e_parts ${zorv_e2e_test})
    list(GET zorv_e2e_parts 0 zorv_e2e_name)
    list(GET zorv_e2e_parts 1 zorv_e2e_source)
    zorv_add_test(${zorv_e2e_name}
      SOURCES ${CMAKE_CURRENT_LIST_DIR}/${zorv_e2e_source}.cpp
      LIBS zorv_test_devtools zorv_devbackend zorv_platform zorv_test_agent Boost::headers nlohmann_json::nlohmann_json X11 Xrandr
      # The host inherits these: GLib's and the DTLS stack's one-time allocations are not leaks.
      ENV "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/support/gstreamer.supp:fast_unwind_on_malloc=0"
      WRAPPER ${PROJECT_SOURCE_DIR}/tests/support/run-in-veth-netns.sh
              sh ${PROJECT_SOURCE_DIR}/tests/support/with-secret-service.sh
              sh ${PROJECT_SOURCE_DIR}/tests/support/run-with-xvfb.sh)
    target_compile_definitions(${zorv_e2e_name} PRIVATE ZORV_HOST_PROGRAM="$<TARGET_FILE:ZorvHost>")
    add_dependencies(${zorv_e2e_name} ZorvHost)
    set_tests_properties(${zorv_e2e_name} PROPERTIES RUN_SERIAL TRUE TIMEOUT 300)
  endforeach()
  # Everything there crosses an 8 Mbit/s loopback.
  set_tests_properties(zorv_host_teardown_e2e_tests PROPERTIES TIMEOUT 600)
  # About 130 s on two loaded cores in a release build (eleven sessions around a stopped X server in
  # one table): the sanitizer's slower host would leave too little of 300 s.
  set_tests_properties(zorv_host_stall_e2e_tests PROPERTIES TIMEOUT 450)
  # The short-session table's full form (ZORV_E2E_SESSIONS_PER_MOMENT=10) runs 50 sessions more.
  set_tests_properties(zorv_host_soak_tests PROPERTIES TIMEOUT 900)
  # scripts/run.sh, the main job, on a pseudo-terminal with the programs built here (it builds
  # nothing itself then), with headless Chromium on the web client it prints; it makes its own X
  # server and session bus, so only the network namespace is given.
  zorv_add_test(zorv_run_script_e2e_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/RunScriptEndToEndTests.cpp
    LIBS zorv_test_devtools zorv_devbackend zorv_platform Boost::headers nlohmann_json::nlohmann_json X11
    ENV "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/support/gstreamer.supp:fast_unwind_on_malloc=0"
    WRAPPER ${PROJECT_SOURCE_DIR}/tests/support/run-in-veth-netns.sh)
  target_compile_definitions(zorv_run_script_e2e_tests PRIVATE ZORV_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                             ZORV_BUILD_DIR="${PROJECT_BINARY_DIR}" ZORV_HOST_PROGRAM="$<TARGET_FILE:ZorvHost>")
  add_dependencies(zorv_run_script_e2e_tests ZorvHost zorv-devbackend)
  set_tests_properties(zorv_run_script_e2e_tests PROPERTIES RUN_SERIAL TRUE TIMEOUT 400)
  zorv_add_test(zorv_host_trust_e2e_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/HostTrustEndToEndTests.cpp
    LIBS zorv_test_devtools zorv_devbackend_test_client zorv_devbackend zorv_platform Boost::headers nlohmann_json::nlohmann_json X11
    ENV "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/support/gstreamer.supp:fast_unwind_on_malloc=0"
    WRAPPER ${PROJECT_SOURCE_DIR}/tests/support/run-in-loopback-netns.sh
            sh ${PROJECT_SOURCE_DIR}/tests/support/with-secret-service.sh
            sh ${PROJECT_SOURCE_DIR}/tests/support/run-with-xvfb.sh)
  target_compile_definitions(zorv_host_trust_e2e_tests PRIVATE ZORV_HOST_PROGRAM="$<TARGET_FILE:ZorvHost>")
  add_dependencies(zorv_host_trust_e2e_tests ZorvHost)
  set_tests_properties(zorv_host_trust_e2e_tests PROPERTIES TIMEOUT 300)
  # zorv_tray_host_e2e_tests: the tray form (no --headless) as a desktop user meets it: a
  # StatusNotifier watcher and an accessibility reader on the private session bus
  # (tests/support/tray/tray_desktop.py), the test's own XTest mouse and keyboard, the dev backend
  # stopped and started again. No browser and no video: it runs beside the others.
  # Its keyboard test (a window manager on the test's X server, many rounds of a device's
  # confirmation) runs as a test of its own, zorv_tray_keyboard_e2e_tests, with its own X server.
  set(zorv_tray_keyboard_test "TrayHostEndToEndTest.TheKeyboardComesBackToTheRowAfterEachConfirmation")
  set(zorv_tray_wrapper ${PROJECT_SOURCE_DIR}/tests/support/run-in-loopback-netns.sh
                        sh ${PROJECT_SOURCE_DIR}/tests/support/with-secret-service.sh
                        sh ${PROJECT_SOURCE_DIR}/tests/support/run-with-xvfb.sh)
  set(zorv_tray_lsan "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/support/qt.supp:fast_unwind_on_malloc=0")
  zorv_add_test(zorv_tray_host_e2e_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/TrayHostEndToEndTests.cpp
    LIBS zorv_test_devtools zorv_devbackend_test_client zorv_devbackend zorv_platform Boost::headers nlohmann_json::nlohmann_json X11 Xtst
    ENV "${zorv_tray_lsan}" "GTEST_FILTER=-${zorv_tray_keyboard_test}"
    WRAPPER ${zorv_tray_wrapper})
  target_compile_definitions(zorv_tray_host_e2e_tests PRIVATE ZORV_HOST_PROGRAM="$<TARGET_FILE:ZorvHost>"
                             ZORV_TRAY_DESKTOP_SCRIPT="${PROJECT_SOURCE_DIR}/tests/support/tray/tray_desktop.py")
  add_dependencies(zorv_tray_host_e2e_tests ZorvHost)
  set_tests_properties(zorv_tray_host_e2e_tests PROPERTIES TIMEOUT 400)
  add_test(NAME zorv_tray_keyboard_e2e_tests COMMAND ${zorv_tray_wrapper} $<TARGET_FILE:zorv_tray_host_e2e_tests>)
  set_tests_properties(zorv_tray_keyboard_e2e_tests PROPERTIES TIMEOUT 600
                       ENVIRONMENT "${zorv_tray_lsan};GTEST_FILTER=${zorv_tray_keyboard_test}")
  # zorv_tray_session_e2e_tests: the tray form taking real sessions from headless Chromium (the
  # same tray desktop, in the veth namespace so that ICE connects as on a user's machine), ended in
  # every way one ends; the program lives on, or ends in order. Video: it runs alone. Its host has
  # both Qt's and the media stack's lifetime allocations: LeakSanitizer reads one file of them.
  foreach(zorv_supp IN ITEMS qt gstreamer)
    file(READ ${PROJECT_SOURCE_DIR}/tests/support/${zorv_supp}.supp zorv_supp_${zorv_supp})
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/support/${zorv_supp}.supp)
  endforeach()
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/tray-session.supp "${zorv_supp_qt}${zorv_supp_gstreamer}")
  zorv_add_test(zorv_tray_session_e2e_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/TraySessionEndToEndTests.cpp
    LIBS zorv_test_devtools zorv_devbackend zorv_platform Boost::headers nlohmann_json::nlohmann_json X11 Xtst
    ENV "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_BINARY_DIR}/tray-session.supp:fast_unwind_on_malloc=0"
    WRAPPER ${PROJECT_SOURCE_DIR}/tests/support/run-in-veth-netns.sh
            sh ${PROJECT_SOURCE_DIR}/tests/support/with-secret-service.sh
            sh ${PROJECT_SOURCE_DIR}/tests/support/run-with-xvfb.sh)
  target_compile_definitions(zorv_tray_session_e2e_tests PRIVATE ZORV_HOST_PROGRAM="$<TARGET_FILE:ZorvHost>"
                             ZORV_TRAY_DESKTOP_SCRIPT="${PROJECT_SOURCE_DIR}/tests/support/tray/tray_desktop.py")
  add_dependencies(zorv_tray_session_e2e_tests ZorvHost)
  set_tests_properties(zorv_tray_session_e2e_tests PROPERTIES RUN_SERIAL TRUE TIMEOUT 400 LABELS end-to-end)
  pkg_check_modules(ZORV_E2E_SDBUS REQUIRED IMPORTED_TARGET libsystemd)
  target_link_libraries(zorv_host_desktop_events_e2e_tests PRIVATE PkgConfig::ZORV_E2E_SDBUS)
  # scripts/check-release.sh runs every program labelled so in the build users run.
  set_tests_properties(zorv_host_e2e_tests zorv_host_soak_tests zorv_host_services_e2e_tests
                       zorv_host_desktop_events_e2e_tests zorv_host_teardown_e2e_tests zorv_run_script_e2e_tests
                       zorv_host_trust_e2e_tests zorv_tray_host_e2e_tests zorv_tray_keyboard_e2e_tests
                       PROPERTIES LABELS end-to-end)
endif()

