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
