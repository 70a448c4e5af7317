# zorv_ai_speech_tests: dictation and spoken replies, against the platform fakes and against the real
# espeak-ng and PocketSphinx backends on a private PulseAudio server (started by the wrapper; the
# real-backend tests skip themselves without one).
file(GLOB ZORV_AI_SPEECH_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp)
zorv_add_test(zorv_ai_speech_tests
  SOURCES ${ZORV_AI_SPEECH_TESTS}
  LIBS zorv_ai zorv_platform_speech zorv_platform_desktop zorv_test_support Boost::headers
  WRAPPER ${PROJECT_SOURCE_DIR}/tests/support/run-with-pulseaudio.sh)
