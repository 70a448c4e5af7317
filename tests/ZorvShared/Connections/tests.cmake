# The host-key rules against a private OpenSSH server on loopback (skipped, loudly, where sshd
# cannot start). Its source lives in integration/, which the zorv_shared_tests glob leaves out.
zorv_add_test(ssh_known_host_sshd_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/integration/SSHKnownHostSshdTests.cpp
  LIBS zorv_shared zorv_test_support)
target_include_directories(ssh_known_host_sshd_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
