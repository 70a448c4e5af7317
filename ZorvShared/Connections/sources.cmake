list(APPEND ZORV_SHARED_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/ConnectionCredential.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ConnectionProfile.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ConnectionProfileDedupe.cpp
  ${CMAKE_CURRENT_LIST_DIR}/LoginWindowAccessStore.cpp
  ${CMAKE_CURRENT_LIST_DIR}/LoginWindowVNCConfig.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SSHAuthenticationPlan.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SSHConfigImporter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SSHProfileSettings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SSHTerminalDefaults.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SSHVault.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SSHVaultMerge.cpp
)
