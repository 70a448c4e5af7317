# The file browser's client and screen model, and the client end to end against the host's real
# file service, linked from the host's library as the program links it.
# Its sources live in integration/, which the zorv_shared_tests glob leaves out.
file(GLOB ZORV_FILE_BROWSER_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/integration/*.cpp)
zorv_add_test(zorv_file_browser_tests
  SOURCES ${ZORV_FILE_BROWSER_TESTS}
  LIBS zorv_host zorv_test_support)
