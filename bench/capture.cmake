# The capture path: XShm grab of a real X display into a pooled buffer, BGRA → NV12, and x264 with
# the publisher's settings, in frames per second and milliseconds per frame. Needs DISPLAY; run it
# through bench/capture_bench.sh, which starts an Xvfb of each size and the gst-launch yardstick.
add_executable(capture_path_bench ${CMAKE_CURRENT_LIST_DIR}/capture_path.cpp)
target_link_libraries(capture_path_bench PRIVATE zorv_host zorv_gstreamer benchmark::benchmark benchmark::benchmark_main zorv_settings)
pkg_check_modules(ZORV_BENCH_X11 REQUIRED IMPORTED_TARGET x11)
target_link_libraries(capture_path_bench PRIVATE PkgConfig::ZORV_BENCH_X11)
