# Vault sync: the envelope, the providers (Google Drive against a fake Drive server over TLS on
# loopback, CloudKit over the local SQLite container) under one contract suite, and the service's
# state model.
zorv_add_test(zorv_vaultsync_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SyncEnvelopeTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/GoogleDriveSyncProviderTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/CloudKitSyncProviderTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/ProviderContractTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/VaultSyncServiceTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/VaultSyncFlowTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/SyncSettingsModelTests.cpp
  LIBS zorv_shared zorv_test_drive zorv_test_support nlohmann_json::nlohmann_json SQLite::SQLite3
  # Private log values in full, so that a test can tell no secret is logged at all.
  ENV ZORV_LOG_PRIVATE=1)
