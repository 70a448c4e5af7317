# zorv_rdp_engine: the C layer over FreeRDP (C11). Its log lines reach the journal through a small
# C++ shim over the project's Logger.
pkg_check_modules(FREERDP REQUIRED IMPORTED_TARGET freerdp2 freerdp-client2 winpr2)
add_library(zorv_rdp_engine STATIC
  ${CMAKE_CURRENT_LIST_DIR}/zorv_rdp_cert.c
  ${CMAKE_CURRENT_LIST_DIR}/zorv_rdp_clipboard.c
  ${CMAKE_CURRENT_LIST_DIR}/zorv_rdp_display.c
  ${CMAKE_CURRENT_LIST_DIR}/zorv_rdp_log.c
  ${CMAKE_CURRENT_LIST_DIR}/zorv_rdp_logger_shim.cpp
  ${CMAKE_CURRENT_LIST_DIR}/zorv_rdp_plugins.c
  ${CMAKE_CURRENT_LIST_DIR}/zorv_rdp_run.c
  ${CMAKE_CURRENT_LIST_DIR}/zorv_rdp_session.c
  ${CMAKE_CURRENT_LIST_DIR}/zorv_rdp_text.c)
set_target_properties(zorv_rdp_engine PROPERTIES C_STANDARD 11 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF)
# POSIX read-write locks, mkdtemp, nftw, asprintf.
target_compile_definitions(zorv_rdp_engine PRIVATE _GNU_SOURCE)
target_include_directories(zorv_rdp_engine PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(zorv_rdp_engine
  PUBLIC PkgConfig::FREERDP Threads::Threads
  PRIVATE zorv_platform zorv_settings OpenSSL::Crypto m)
