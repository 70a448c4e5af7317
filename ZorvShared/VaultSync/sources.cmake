list(APPEND ZORV_SHARED_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/CloudKitContainer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CloudKitSyncProvider.cpp
  ${CMAKE_CURRENT_LIST_DIR}/GoogleDriveSyncProvider.cpp
  ${CMAKE_CURRENT_LIST_DIR}/LocalCloudKitContainer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SyncEnvelope.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SyncSettingsModel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VaultSyncError.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VaultSyncProvider.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VaultSyncService.cpp
)
