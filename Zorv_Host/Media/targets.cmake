target_link_libraries(zorv_host PUBLIC zorv_platform_desktop)

# The colour conversion on its own, so that its benchmark builds without the rest of the host.
add_library(zorv_nv12 STATIC ${CMAKE_CURRENT_LIST_DIR}/NV12Converter.cpp ${CMAKE_CURRENT_LIST_DIR}/NV12Kernels.cpp)
target_include_directories(zorv_nv12 PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(zorv_nv12 PUBLIC zorv_settings)
target_link_libraries(zorv_host PUBLIC zorv_nv12)

# The WebRTC publisher: GStreamer's webrtcbin (with the webrtc headers' unstable API). Tests that
# drive a second webrtcbin link zorv_gstreamer too. libswscale is the yardstick the colour
# conversion is tested and measured against; the host itself does not link it.
pkg_check_modules(ZORV_GST REQUIRED IMPORTED_TARGET
  gstreamer-1.0 gstreamer-webrtc-1.0 gstreamer-sdp-1.0 gstreamer-app-1.0 gstreamer-video-1.0 gstreamer-rtp-1.0)
pkg_check_modules(ZORV_FFMPEG REQUIRED IMPORTED_TARGET GLOBAL libswscale libavutil)
add_library(zorv_gstreamer INTERFACE)
target_link_libraries(zorv_gstreamer INTERFACE PkgConfig::ZORV_GST ${CMAKE_DL_LIBS})
target_compile_definitions(zorv_gstreamer INTERFACE GST_USE_UNSTABLE_API)
target_link_libraries(zorv_host PRIVATE zorv_gstreamer)

# Screen capture on X11: XShm grabs, XDamage change tracking (XFixes regions), XRandR monitors (also
# the virtual displays' monitors).
pkg_check_modules(ZORV_CAPTURE_X11 REQUIRED IMPORTED_TARGET x11 xext xdamage xfixes xrandr)
target_link_libraries(zorv_host PRIVATE PkgConfig::ZORV_CAPTURE_X11)
