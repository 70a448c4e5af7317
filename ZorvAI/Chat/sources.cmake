# The chat client: its event vocabulary and interfaces, the chat sockets, the gateway wire format and
# the chat's device identity: every .cpp in this folder joins zorv_ai.
file(GLOB ZORV_AI_CHAT_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp)
list(APPEND ZORV_AI_SOURCES ${ZORV_AI_CHAT_SOURCES})
