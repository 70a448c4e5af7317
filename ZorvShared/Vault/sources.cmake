list(APPEND ZORV_SHARED_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/AddConnectionSheetModel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CredentialStamp.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CredentialVault.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CredentialVaultKeys.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CredentialVaultMerge.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CredentialVaultPassphraseAdoption.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CredentialVaultRecords.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CredentialVaultSSH.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VaultCrypto.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VaultFileQueue.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VaultKeyChange.cpp
)
