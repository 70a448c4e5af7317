# The host's whole encode path (conversion, the video source, x264, RTP packetisation) at
# 1280x720 in frames per second and milliseconds per frame.
add_executable(webrtc_media_bench ${CMAKE_CURRENT_LIST_DIR}/webrtc_media.cpp)
target_link_libraries(webrtc_media_bench PRIVATE zorv_host zorv_gstreamer benchmark::benchmark benchmark::benchmark_main zorv_settings)
