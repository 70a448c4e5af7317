list(APPEND ZORV_HOST_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/DefaultVideoEncoderFactory.cpp
  ${CMAKE_CURRENT_LIST_DIR}/EncoderTelemetry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/GstDataChannel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/GstWebRTC.cpp
  ${CMAKE_CURRENT_LIST_DIR}/HostResolutionChangePolicy.cpp
  ${CMAKE_CURRENT_LIST_DIR}/NV12Converter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WebRTCPublisher.cpp
)
