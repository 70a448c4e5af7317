# The SSH settings page's rules without widgets, on a vault in a temporary folder.
zorv_add_test(zorv_ssh_settings_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SSHSettingsModelTests.cpp
  LIBS zorv_shared zorv_test_support)
