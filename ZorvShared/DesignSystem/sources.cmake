list(APPEND ZORV_SHARED_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/AnnotationStroke.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ArcMenuModel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DesignTokens.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DeviceStateVocabulary.cpp
  ${CMAKE_CURRENT_LIST_DIR}/LiveConnectionStatus.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RecoveryPanelMessage.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SessionStatsFormat.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SidebarModel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SymbolName.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZorvCommands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZorvSupportLinks.cpp
)
