# The credential vault: its crypto against standard vectors, the sealed file, keys and passphrase
# mode on an in-memory keychain, record operations, merge and sync form, and a cross-check with
# python3-cryptography. An executable of its own, so that vault changes rebuild and rerun quickly. (The real-keyring test is in SecretService/.)
zorv_add_test(zorv_vault_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/VaultCryptoTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/CredentialVaultTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/CredentialVaultPassphraseTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/CredentialVaultRecordTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/CredentialVaultMergeTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/VaultCrosscheckTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/VaultProcessTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/AddConnectionSheetModelTests.cpp
  LIBS zorv_shared zorv_test_support)
