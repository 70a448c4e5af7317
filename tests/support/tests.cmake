# Reusable test helpers that need compiling. zorv_test_http: a scripted HTTP(S) server on loopback
# (tests/support/http/TestHttpServer.hpp) with the test certificates of tests/support/tls/. A test
# executable that uses it links zorv_test_http.
add_library(zorv_test_http STATIC ${CMAKE_CURRENT_LIST_DIR}/http/TestHttpServer.cpp)
target_include_directories(zorv_test_http PUBLIC ${CMAKE_CURRENT_LIST_DIR} ${PROJECT_SOURCE_DIR}/tests)
target_compile_definitions(zorv_test_http PUBLIC ZORV_TEST_SUPPORT_DIR="${PROJECT_SOURCE_DIR}/tests/support")
target_link_libraries(zorv_test_http PUBLIC zorv_shared zorv_settings GTest::gtest PRIVATE OpenSSL::SSL OpenSSL::Crypto)

# The backend client's tests run against it.
target_link_libraries(zorv_shared_tests PRIVATE zorv_test_http)

# zorv_test_vnc: real VNC servers (Xvnc, x11vnc on Xvfb) for interoperability tests, and the X
# pointer query the input checks use.
find_package(X11 REQUIRED)
add_library(zorv_test_vnc STATIC ${CMAKE_CURRENT_LIST_DIR}/rfb/VncServers.cpp
            ${CMAKE_CURRENT_LIST_DIR}/rfb/ScriptedRFBServer.cpp)
target_include_directories(zorv_test_vnc PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(zorv_test_vnc PRIVATE X11::X11 zorv_shared)

# zorv_test_drive: a stateful fake of the Google Drive requests vault sync sends, over TLS on loopback.
add_library(zorv_test_drive STATIC ${CMAKE_CURRENT_LIST_DIR}/drive/FakeDriveServer.cpp)
target_link_libraries(zorv_test_drive PUBLIC zorv_test_http PRIVATE OpenSSL::Crypto nlohmann_json::nlohmann_json)

# zorv_test_devtools: the DevTools client the end-to-end programs and the host probes drive headless
# Chromium's page with (tests/support/e2e/DevTools.hpp), compiled once for all of them.
add_library(zorv_test_devtools STATIC ${CMAKE_CURRENT_LIST_DIR}/e2e/DevTools.cpp)
target_include_directories(zorv_test_devtools PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(zorv_test_devtools PUBLIC nlohmann_json::nlohmann_json PRIVATE zorv_platform zorv_boost_net
                      Boost::headers zorv_settings)

# The end-to-end programs' network namespace (run-in-veth-netns.sh): its name server takes queries
# and never answers, ending with the run.
add_test(NAME zorv_veth_netns_resolver COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/check-veth-netns.sh)
set_tests_properties(zorv_veth_netns_resolver PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 60)
