# The application shell's models: start-up decision, status wording, hosting switch, app model,
# build information, launch at login, permissions, what the menu and settings pages say and the
# shell bridge; the headless program's command line; the update monitor against the dev backend on
# loopback; crash reporting and the single-instance hand-over through a child program.
if(TARGET zorv_host AND TARGET zorv_devbackend)
  add_executable(zorv_app_shell_child ${CMAKE_CURRENT_LIST_DIR}/AppShellChild.cpp)
  target_link_libraries(zorv_app_shell_child PRIVATE zorv_host zorv_settings)
  target_include_directories(zorv_app_shell_child PRIVATE ${PROJECT_SOURCE_DIR})
  zorv_add_test(zorv_host_app_tests
    SOURCES
      ${CMAKE_CURRENT_LIST_DIR}/AppShellTests.cpp
      ${CMAKE_CURRENT_LIST_DIR}/HostAppModelTests.cpp
      ${CMAKE_CURRENT_LIST_DIR}/HostShellTests.cpp
      ${CMAKE_CURRENT_LIST_DIR}/HostWordsTests.cpp
      ${CMAKE_CURRENT_LIST_DIR}/ChildProcessTests.cpp
      ${CMAKE_CURRENT_LIST_DIR}/UpdateMonitorTests.cpp
      ${CMAKE_CURRENT_LIST_DIR}/HeadlessHostArgumentsTests.cpp
    LIBS zorv_devbackend_test_client zorv_host_program zorv_host zorv_devbackend zorv_test_support Boost::headers nlohmann_json::nlohmann_json)
  target_compile_definitions(zorv_host_app_tests PRIVATE ZORV_APP_SHELL_CHILD="$<TARGET_FILE:zorv_app_shell_child>")
  add_dependencies(zorv_host_app_tests zorv_app_shell_child)
  # The program itself answers usage, version and an unsafe instance folder without a display.
  if(TARGET ZorvHost)
    target_compile_definitions(zorv_host_app_tests PRIVATE ZORV_HOST_PROGRAM="$<TARGET_FILE:ZorvHost>")
    add_dependencies(zorv_host_app_tests ZorvHost)
  endif()
endif()
# What the desktop grants, against a private Xvfb and a private PulseAudio server.
if(TARGET zorv_host)
  zorv_add_test(zorv_host_app_desktop_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/DesktopAccessTests.cpp
    LIBS zorv_host zorv_test_support
    WRAPPER ${PROJECT_SOURCE_DIR}/tests/support/run-with-xvfb.sh ${PROJECT_SOURCE_DIR}/tests/support/run-with-pulseaudio.sh)
endif()
# The program's composition root, built as the program builds it on the test's own X display and
# session bus (with its Secret Service): every per-host service is there.
if(TARGET zorv_host_program)
  zorv_add_test(zorv_host_composition_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/HostCompositionTests.cpp
    LIBS zorv_host_program zorv_host zorv_test_support
    # GLib's and the DTLS stack's one-time allocations (the publisher's warm-up) are not leaks.
    ENV "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/support/gstreamer.supp:fast_unwind_on_malloc=0"
    WRAPPER sh ${PROJECT_SOURCE_DIR}/tests/support/with-secret-service.sh
            sh ${PROJECT_SOURCE_DIR}/tests/support/run-with-xvfb.sh)
  # The stand-in file manager serves on the session bus through sd-bus.
  pkg_check_modules(ZORV_COMPOSITION_SDBUS REQUIRED IMPORTED_TARGET libsystemd)
  target_link_libraries(zorv_host_composition_tests PRIVATE PkgConfig::ZORV_COMPOSITION_SDBUS)
endif()
