# The Secret Service keychain against a real GNOME Keyring in a private D-Bus session.
zorv_add_test(zorv_secret_service_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SecretServiceKeychainTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/CredentialVaultKeyringTests.cpp
  LIBS zorv_shared zorv_test_support
  WRAPPER sh ${PROJECT_SOURCE_DIR}/tests/support/with-secret-service.sh
  LABELS keychain)
