# Host session core: every .cpp in this folder joins zorv_host.
file(GLOB ZORV_HOST_SESSION_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp)
list(APPEND ZORV_HOST_SOURCES ${ZORV_HOST_SESSION_SOURCES})
# GCC 12 takes Asio's recycling frame allocator, once inlined into the session flows' nested
# coroutines, for a mismatched new/delete pair; the pair is Asio's own and matches.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set_source_files_properties(${ZORV_HOST_SESSION_SOURCES} PROPERTIES COMPILE_OPTIONS -Wno-mismatched-new-delete)
endif()
