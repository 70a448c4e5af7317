# An independent check of the VNC login crypto and the big-integer arithmetic: a small tool answers
# commands on stdin, and a Python script (python3-cryptography and Python integers) checks them.
find_package(Python3 COMPONENTS Interpreter)
add_executable(rfb_crypto_tool ${CMAKE_CURRENT_LIST_DIR}/integration/RFBCryptoTool.cpp)
target_link_libraries(rfb_crypto_tool PRIVATE zorv_shared)
if(Python3_Interpreter_FOUND)
  add_test(NAME rfb_crypto_crosscheck
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tests/support/rfb_crypto_crosscheck.py
            $<TARGET_FILE:rfb_crypto_tool>)
endif()

# The ZRLE tests make their fixtures with zlib's deflate.
find_package(ZLIB REQUIRED)
target_link_libraries(zorv_shared_tests PRIVATE ZLIB::ZLIB)

# The viewer against real VNC servers (Xvnc, x11vnc on Xvfb), directly and through the dev backend's
# client relay and the relay daemon.
if(TARGET zorv_devbackend)
  zorv_add_test(zorv_viewer_interop_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/integration/VncInteropTests.cpp
    LIBS zorv_shared zorv_test_vnc zorvhostd_test_peers zorvhostd_lib zorv_devbackend zorv_test_support
         nlohmann_json::nlohmann_json)
  set_tests_properties(zorv_viewer_interop_tests PROPERTIES TIMEOUT 300)
endif()

# Apple Diffie-Hellman login against a small Python server that checks the decrypted credentials.
add_executable(rfb_ard_login_tool ${CMAKE_CURRENT_LIST_DIR}/integration/RFBArdLoginTool.cpp)
target_link_libraries(rfb_ard_login_tool PRIVATE zorv_shared)
if(Python3_Interpreter_FOUND)
  add_test(NAME rfb_ard_login
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tests/support/rfb/ard_server.py
            $<TARGET_FILE:rfb_ard_login_tool>)
endif()

# The RDP session: its steps through the engine's callbacks, and whole connections against
# freerdp-shadow-cli on a private Xvfb (skipped, with the reason, when it is not installed).
find_package(X11 REQUIRED)
zorv_add_test(zorv_rdp_session_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/integration/RDPSessionTests.cpp
  LIBS zorv_rdp_client zorv_rdp_engine zorv_test_support X11::X11)
# Alone, like the engine's real-server suite (see tests/rdp-engine/tests.cmake).
set_tests_properties(zorv_rdp_session_tests PROPERTIES TIMEOUT 300 RUN_SERIAL TRUE)
