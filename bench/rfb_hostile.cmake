# What a hostile VNC server's updates cost the viewer (peak memory, time), directly over TCP and
# through a relay: a probe run by hand, not a timed test. The server and the relay are the test peers
# of tests/support/rfb.
find_package(ZLIB REQUIRED)
add_executable(rfb_hostile_probe ${CMAKE_CURRENT_LIST_DIR}/rfb_hostile.cpp)
target_include_directories(rfb_hostile_probe PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
target_link_libraries(rfb_hostile_probe PRIVATE zorv_shared zorv_test_vnc ZLIB::ZLIB zorv_settings)
