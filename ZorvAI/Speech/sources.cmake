# The chat's voice: dictation into the composer and replies read aloud, over the platform's speech
# interfaces; every .cpp in this folder joins zorv_ai.
file(GLOB ZORV_AI_SPEECH_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp)
list(APPEND ZORV_AI_SOURCES ${ZORV_AI_SPEECH_SOURCES})
