list(APPEND ZORV_SHARED_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/ClipboardBridge.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DeviceConnectHomeOrdering.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DeviceListModel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DeviceReachabilitySummary.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MacUnifiedHostStartupPolicy.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RegisteredDeviceGrouping.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WakeOnLan.cpp
)
