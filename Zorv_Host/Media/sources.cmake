list(APPEND ZORV_HOST_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/DefaultVideoEncoderFactory.cpp
  ${CMAKE_CURRENT_LIST_DIR}/EncoderTelemetry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/GstWebRTC.cpp
  ${CMAKE_CURRENT_LIST_DIR}/HostResolutionChangePolicy.cpp
  ${CMAKE_CURRENT_LIST_DIR}/NV12Converter.cpp
)
# The publisher speaks the data channel's control messages.
if(EXISTS ${PROJECT_SOURCE_DIR}/ZorvShared/Wire/ControlWireCodec.hpp)
  list(APPEND ZORV_HOST_SOURCES ${CMAKE_CURRENT_LIST_DIR}/WebRTCPublisher.cpp)
endif()
