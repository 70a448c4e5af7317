# System audio capture against a real PulseAudio server (a private one started by the wrapper).
if(TARGET zorv_host)
  pkg_check_modules(ZORV_PULSE_TEST REQUIRED IMPORTED_TARGET libpulse-simple)
  zorv_add_test(zorv_host_audio_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/PulseAudioCaptureTests.cpp
    LIBS zorv_host zorv_test_support PkgConfig::ZORV_PULSE_TEST
    WRAPPER ${PROJECT_SOURCE_DIR}/tests/support/run-with-pulseaudio.sh)
endif()
