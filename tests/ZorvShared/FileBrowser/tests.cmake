# The file browser's client and screen model, and the client end to end against the host's real
# file service, whose two source files the executable builds in (it needs nothing else of the host).
# Its sources live in integration/, which the zorv_shared_tests glob leaves out.
file(GLOB ZORV_FILE_BROWSER_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/integration/*.cpp)
zorv_add_test(zorv_file_browser_tests
  SOURCES ${ZORV_FILE_BROWSER_TESTS} ${PROJECT_SOURCE_DIR}/Zorv_Host/Services/FSService.cpp
          ${PROJECT_SOURCE_DIR}/Zorv_Host/Services/FolderListing.cpp
  LIBS zorv_shared zorv_test_support)
