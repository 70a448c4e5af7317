list(APPEND ZORV_SHARED_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/BinaryFrame.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Coding.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ControlAITunnelMessages.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ControlDisplayMessages.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ControlFileMessages.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ControlFileSystemMessages.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ControlMessage.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ControlSessionMessages.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ControlWireCodec.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FileNames.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Json.cpp
  ${CMAKE_CURRENT_LIST_DIR}/LosslessJSONValue.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SignalingMessage.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SignalingPayloads.cpp
)
