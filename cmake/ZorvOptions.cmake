# Common compile settings, applied to every target of the project through zorv_settings.
add_library(zorv_settings INTERFACE)
target_compile_options(zorv_settings INTERFACE
  -Wall -Wextra -Wshadow
  $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor>
  # GCC 12 reports false positives on std::variant and coroutine frames at -O2.
  $<$<CXX_COMPILER_ID:GNU>:-Wno-maybe-uninitialized>
  $<$<COMPILE_LANGUAGE:CXX>:-Wsuggest-override>
  # Boost 1.74's awaitable.hpp uses std::exchange without including <utility>.
  $<$<COMPILE_LANGUAGE:CXX>:-includeutility>)
target_compile_definitions(zorv_settings INTERFACE
  BOOST_ASIO_NO_DEPRECATED
  BOOST_ASIO_DISABLE_BOOST_COROUTINE
  $<$<CONFIG:Debug>:ZORV_DEBUG_LOG_PRIVATE=1>)
if(ZORV_WERROR)
  target_compile_options(zorv_settings INTERFACE -Werror)
endif()
if(ZORV_ASAN)
  target_compile_options(zorv_settings INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer
                         -fno-sanitize-recover=undefined)
  target_link_options(zorv_settings INTERFACE -fsanitize=address,undefined)
endif()
if(ZORV_TSAN)
  target_compile_options(zorv_settings INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(zorv_settings INTERFACE -fsanitize=thread)
endif()

# zorv_add_test(<name> SOURCES ... LIBS ... [ENV ...] [WRAPPER cmd...])
# One GoogleTest executable per library; WRAPPER runs it inside e.g. dbus-run-session or xvfb-run.
function(zorv_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;ENV;WRAPPER;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main zorv_settings)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(${name} PRIVATE ZORV_TEST_SUPPORT_DIR="${PROJECT_SOURCE_DIR}/tests/support")
  add_test(NAME ${name} COMMAND ${ARG_WRAPPER} $<TARGET_FILE:${name}>)
  if(ARG_ENV)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${ARG_ENV}")
  endif()
  if(ARG_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}")
  endif()
endfunction()
