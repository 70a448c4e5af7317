target_link_libraries(zorv_host PUBLIC zorv_platform_desktop)

# The WebRTC publisher: GStreamer's webrtcbin (with the webrtc headers' unstable API) and
# libswscale for the colour conversion. Tests that drive a second webrtcbin link zorv_gstreamer too.
pkg_check_modules(ZORV_GST REQUIRED IMPORTED_TARGET
  gstreamer-1.0 gstreamer-webrtc-1.0 gstreamer-sdp-1.0 gstreamer-app-1.0 gstreamer-video-1.0)
pkg_check_modules(ZORV_FFMPEG REQUIRED IMPORTED_TARGET libswscale libavutil)
add_library(zorv_gstreamer INTERFACE)
target_link_libraries(zorv_gstreamer INTERFACE PkgConfig::ZORV_GST ${CMAKE_DL_LIBS})
target_compile_definitions(zorv_gstreamer INTERFACE GST_USE_UNSTABLE_API)
target_link_libraries(zorv_host PRIVATE zorv_gstreamer PkgConfig::ZORV_FFMPEG)

# Screen capture on X11: XShm grabs, XDamage change tracking (XFixes regions), XRandR monitors.
pkg_check_modules(ZORV_CAPTURE_X11 REQUIRED IMPORTED_TARGET x11 xext xdamage xfixes)
target_link_libraries(zorv_host PRIVATE PkgConfig::ZORV_CAPTURE_X11)
