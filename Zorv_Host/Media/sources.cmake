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
  ${CMAKE_CURRENT_LIST_DIR}/WebRTCPublisher.cpp
)
