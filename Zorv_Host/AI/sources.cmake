# The host half of the AI agent bridge: every .cpp in this folder joins zorv_host.
file(GLOB ZORV_HOST_AI_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp)
list(APPEND ZORV_HOST_SOURCES ${ZORV_HOST_AI_SOURCES})
