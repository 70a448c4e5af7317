# The host program's latency probe and soak: ZorvHost (--headless, or its tray form for the soak),
# the dev backend and headless Chromium on the web client, measured from the browser's side (not a
# timed test). Run it through bench/host_latency_probe.sh or bench/host_soak.sh, which give it a
# loopback-only network namespace, a private keyring on a private session bus and an Xvfb of the
# size measured.
if(TARGET ZorvHost AND TARGET zorv_devbackend)
  add_executable(host_probe ${CMAKE_CURRENT_LIST_DIR}/host_probe.cpp)
  target_include_directories(host_probe PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(host_probe PRIVATE zorv_test_devtools zorv_devbackend zorv_platform Boost::headers nlohmann_json::nlohmann_json X11
                        Threads::Threads zorv_settings)
  target_compile_definitions(host_probe PRIVATE ZORV_HOST_PROGRAM="$<TARGET_FILE:ZorvHost>"
                             ZORV_TRAY_DESKTOP_SCRIPT="${PROJECT_SOURCE_DIR}/tests/support/tray/tray_desktop.py")
  add_dependencies(host_probe ZorvHost)
endif()
