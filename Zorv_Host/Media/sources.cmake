list(APPEND ZORV_HOST_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/AudioForwarder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CursorBroadcaster.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DefaultVideoEncoderFactory.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DisplayEnumerator.cpp
  ${CMAKE_CURRENT_LIST_DIR}/EncoderTelemetry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/GstDataChannel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/GstWebRTC.cpp
  ${CMAKE_CURRENT_LIST_DIR}/HostDisplayCoordinates.cpp
  ${CMAKE_CURRENT_LIST_DIR}/HostResolutionChangePolicy.cpp
  ${CMAKE_CURRENT_LIST_DIR}/InputInjector.cpp
  ${CMAKE_CURRENT_LIST_DIR}/NV12Converter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WebRTCPublisher.cpp
)
list(APPEND ZORV_HOST_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/DisplayImageCaptureSession.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FramePool.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ImageFit.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PrivacyCurtainGeometry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ScreenCaptureSession.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ScreenSourceSynthetic.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ScreenSourceX11.cpp
  ${CMAKE_CURRENT_LIST_DIR}/StreamingPipeline.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VideoRecorderGst.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VirtualDisplayHostXvfb.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VirtualDisplayManager.cpp
)
