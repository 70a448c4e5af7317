# The host half of the AI agent bridge: every .cpp in this folder joins zorv_host.
file(GLOB ZORV_HOST_AI_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp)
list(APPEND ZORV_HOST_SOURCES ${ZORV_HOST_AI_SOURCES})
# GCC 12 with the sanitizers takes Asio's coroutine-frame allocator for a mismatched new/delete (a
# false positive, as in the account controller).
set_source_files_properties(${ZORV_HOST_AI_SOURCES} PROPERTIES COMPILE_OPTIONS -Wno-mismatched-new-delete)
