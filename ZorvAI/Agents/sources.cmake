# Agent discovery, provider connections and service, the event feed, AI hosts and their checks:
# every .cpp in this folder joins zorv_ai.
file(GLOB ZORV_AI_AGENTS_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp)
list(APPEND ZORV_AI_SOURCES ${ZORV_AI_AGENTS_SOURCES})
