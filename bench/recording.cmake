# The session recording at 1080p with a moving picture, fed in real time as the capture feeds it:
# how many frames it keeps, in frames per second and as a share of those offered.
add_executable(recording_frames_bench ${CMAKE_CURRENT_LIST_DIR}/recording_frames.cpp)
target_link_libraries(recording_frames_bench PRIVATE zorv_host zorv_gstreamer benchmark::benchmark benchmark::benchmark_main zorv_settings)
