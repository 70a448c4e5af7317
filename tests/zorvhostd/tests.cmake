# zorvhostd links none of the project's libraries; its tests link only the daemon library, its own
# test peers (a fake relay and a fake TCP server) and, for the end-to-end run, a real Xvnc.
# The peers are compiled once for every program that uses them.
add_library(zorvhostd_test_peers STATIC
  ${CMAKE_CURRENT_LIST_DIR}/support/FakeRelay.cpp
  ${CMAKE_CURRENT_LIST_DIR}/support/Rfb.cpp
  ${CMAKE_CURRENT_LIST_DIR}/support/TestSupport.cpp)
target_include_directories(zorvhostd_test_peers PUBLIC ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(zorvhostd_test_peers PUBLIC zorvhostd_lib zorv_test_vnc GTest::gtest PRIVATE zorv_settings)
target_compile_definitions(zorvhostd_test_peers PRIVATE
  ZORVHOSTD_TEST_CERTS="${CMAKE_CURRENT_LIST_DIR}/support/certs")

zorv_add_test(zorvhostd_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/CredentialAndFrameTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/RelayClientTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/WatcherAndStartupTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/EndToEndTests.cpp
  LIBS zorvhostd_test_peers zorvhostd_lib)
target_compile_definitions(zorvhostd_tests PRIVATE
  ZORVHOSTD_TEST_CERTS="${CMAKE_CURRENT_LIST_DIR}/support/certs"
  ZORVHOSTD_TEST_CREDENTIAL_PATH="${ZORVHOSTD_CREDENTIAL_PATH}")
set_tests_properties(zorvhostd_tests PROPERTIES TIMEOUT 300)

# End to end through the dev backend's host and client relays, with a real Xvnc. The daemon library
# still links no project code; only this test brings the dev backend in, as the daemon's peer.
if(TARGET zorv_devbackend)
  zorv_add_test(zorvhostd_devbackend_tests
    SOURCES
      ${CMAKE_CURRENT_LIST_DIR}/DevBackendEndToEndTests.cpp
    LIBS zorvhostd_test_peers zorvhostd_lib zorv_devbackend nlohmann_json::nlohmann_json)
  target_compile_definitions(zorvhostd_devbackend_tests PRIVATE
    ZORVHOSTD_TEST_CERTS="${CMAKE_CURRENT_LIST_DIR}/support/certs")
  set_tests_properties(zorvhostd_devbackend_tests PROPERTIES TIMEOUT 300)
endif()

# Not a test: prints the daemon's resident memory under a flood from the relay (see the file).
# Built only on request, so it costs CI nothing.
add_executable(zorvhostd_flood_probe EXCLUDE_FROM_ALL
  ${CMAKE_CURRENT_LIST_DIR}/FloodProbe.cpp)
target_include_directories(zorvhostd_flood_probe PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(zorvhostd_flood_probe PRIVATE zorvhostd_test_peers zorvhostd_lib zorv_settings)
target_compile_definitions(zorvhostd_flood_probe PRIVATE
  ZORVHOSTD_TEST_CERTS="${CMAKE_CURRENT_LIST_DIR}/support/certs")
