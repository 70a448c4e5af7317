list(APPEND ZORV_SHARED_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/HostConnectReachability.cpp
  ${CMAKE_CURRENT_LIST_DIR}/HostDetailMode.cpp
  ${CMAKE_CURRENT_LIST_DIR}/HostPresentation.cpp
  ${CMAKE_CURRENT_LIST_DIR}/HostTileStatus.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ManualConnectionPresentation.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SessionHistoryModel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SessionHistoryPresentation.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SessionVocabulary.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SnapshotStore.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZorvPlatformIdentityKind.cpp
)
