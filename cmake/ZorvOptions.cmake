# Common compile settings, applied to every target of the project through zorv_settings.
add_library(zorv_settings INTERFACE)
target_compile_options(zorv_settings INTERFACE
  -Wall -Wextra -Wshadow
  $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor>
  # GCC 12 reports false positives on std::variant and coroutine frames at -O2.
  $<$<CXX_COMPILER_ID:GNU>:-Wno-maybe-uninitialized>
  # GCC 12 takes the frames of Asio's awaitables (their own operator new and delete) for a
  # mismatched pair in every coroutine that awaits one.
  $<$<CXX_COMPILER_ID:GNU>:-Wno-mismatched-new-delete>
  $<$<COMPILE_LANGUAGE:CXX>:-Wsuggest-override>
  # Boost 1.74's awaitable.hpp uses std::exchange without including <utility>.
  $<$<COMPILE_LANGUAGE:CXX>:-includeutility>)
target_compile_definitions(zorv_settings INTERFACE
  BOOST_ASIO_NO_DEPRECATED
  BOOST_ASIO_DISABLE_BOOST_COROUTINE
  # Asio's and Beast's non-template code is compiled once per program (cmake/ZorvBoostNet.cmake).
  BOOST_ASIO_SEPARATE_COMPILATION
  BOOST_BEAST_SEPARATE_COMPILATION
  $<$<CONFIG:Debug>:ZORV_DEBUG_LOG_PRIVATE=1>)
if(ZORV_WERROR)
  target_compile_options(zorv_settings INTERFACE -Werror)
endif()
# GNU ld links one sanitizer test program (several hundred MB, mostly debug line tables) in about
# a minute of one core, and the suite has dozens: lld does the same work in a fraction of the time,
# on every core. Unused functions of the batched library objects are dropped at link time, which
# keeps the programs (and the build directory) smaller.
option(ZORV_LLD "Link with lld when it is installed" ON)
if(ZORV_LLD)
  find_program(ZORV_LLD_PROGRAM ld.lld)
  if(ZORV_LLD_PROGRAM)
    target_link_options(zorv_settings INTERFACE -fuse-ld=lld)
  endif()
endif()
target_compile_options(zorv_settings INTERFACE -ffunction-sections)
target_link_options(zorv_settings INTERFACE -Wl,--gc-sections)
option(ZORV_FULL_DEBUG_INFO "Full debug info in RelWithDebInfo sanitizer builds (line tables only otherwise)" OFF)
if(ZORV_ASAN)
  # UBSan's null, alignment and pointer-overflow checks guard every member access and pointer step:
  # at -O0 they double the size of the code and its data and cost a quarter of the compile time,
  # which on a two-core CI machine is ten minutes. A null dereference still stops the test with
  # ASan's report and stack; the checks kept are the ones that find our faults (integer overflow,
  # shifts, bounds, enum and bool values, missing returns, float casts).
  target_compile_options(zorv_settings INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer
                         -fno-sanitize=alignment,null,pointer-overflow
                         -fno-sanitize-recover=undefined)
  # The sanitizers' reports need function names and lines, not variables: line tables only cut the
  # compiler's memory on the Beast files by a third (about 3 GB to 2 GB each) and their time by a
  # sixth. -g1 after the build type's -g wins.
  if(NOT ZORV_FULL_DEBUG_INFO)
    target_compile_options(zorv_settings INTERFACE $<$<CONFIG:RelWithDebInfo>:-g1>)
  endif()
  # -O0: this build exists to run the tests under the sanitizers, and the optimizer is what its
  # compile time goes to: 85% of a Beast WebSocket file's four CPU-minutes at -O1, 40% of a batch of
  # test files. The tests lose little speed by it (they wait on sockets, timers and child programs).
  # Benchmarks are measured in a Release build, never here.
  target_compile_options(zorv_settings INTERFACE $<$<CONFIG:RelWithDebInfo>:-O0>)
  target_link_options(zorv_settings INTERFACE -fsanitize=address,undefined)
  # Each of the forty-odd test programs carries some 150 MB of debug strings: compressed, a whole
  # sanitizer build takes about a third of the disk (the sanitizers' reports read compressed
  # sections as they are). Only the programs are compressed: compressing every object too cost a
  # tenth of each compile, for objects that are read once by the linker.
  target_link_options(zorv_settings INTERFACE -Wl,--compress-debug-sections=zlib)
  # The libraries' archives name their objects instead of holding copies of them (thin archives):
  # the build folder keeps each object once, some 1.4 GB less in this build.
  foreach(lang C CXX)
    set(CMAKE_${lang}_ARCHIVE_CREATE "<CMAKE_AR> qcT <TARGET> <LINK_FLAGS> <OBJECTS>")
    set(CMAKE_${lang}_ARCHIVE_APPEND "<CMAKE_AR> qT <TARGET> <LINK_FLAGS> <OBJECTS>")
  endforeach()
  # The runtime's defaults (see the file), linked into every program.
  add_library(zorv_sanitizer_defaults STATIC ${CMAKE_CURRENT_LIST_DIR}/SanitizerDefaults.c)
  # Whole, and exported: the runtime's own weak default is the one found otherwise.
  target_link_libraries(zorv_settings INTERFACE "$<LINK_LIBRARY:WHOLE_ARCHIVE,zorv_sanitizer_defaults>")
  target_link_options(zorv_settings INTERFACE -Wl,--export-dynamic-symbol=__asan_default_options)
endif()

# In the sanitizer build every test program also carries a symbol table of some 85 MB (the mangled
# names of every template instance): half of its size, over four gigabytes for the whole build, on
# a CI disk that has little more than the build. The reports take their names and lines from the
# debug sections, which stay (compressed); the dynamic symbols stay too.
function(zorv_slim_program name)
  if(ZORV_ASAN AND CMAKE_OBJCOPY)
    add_custom_command(TARGET ${name} POST_BUILD
                       COMMAND ${CMAKE_OBJCOPY} --strip-all "--keep-section=.debug_*" $<TARGET_FILE:${name}>
                       VERBATIM)
  endif()
endfunction()
if(ZORV_TSAN)
  target_compile_options(zorv_settings INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(zorv_settings INTERFACE -fsanitize=thread)
endif()

# Test programs share one precompiled header: the first test program makes it, the others reuse it
# (the header costs about 12 s of CPU per target).
function(zorv_test_build_settings name)
  get_property(pch_owner GLOBAL PROPERTY ZORV_TEST_PCH_OWNER)
  if(NOT pch_owner)
    zorv_precompile(${name} JSON TESTS)
    set_property(GLOBAL PROPERTY ZORV_TEST_PCH_OWNER ${name})
  elseif(ZORV_PCH)
    target_precompile_headers(${name} REUSE_FROM ${pch_owner})
  endif()
  zorv_batch_sources(${name})
endfunction()

# zorv_add_test(<name> SOURCES ... LIBS ... [ENV ...] [WRAPPER cmd...])
# One GoogleTest executable per library; WRAPPER runs it inside e.g. dbus-run-session or xvfb-run.
function(zorv_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;ENV;WRAPPER;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main zorv_settings)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(${name} PRIVATE ZORV_TEST_SUPPORT_DIR="${PROJECT_SOURCE_DIR}/tests/support")
  zorv_test_build_settings(${name})
  zorv_slim_program(${name})
  add_test(NAME ${name} COMMAND ${ARG_WRAPPER} $<TARGET_FILE:${name}>)
  if(ARG_ENV)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${ARG_ENV}")
  endif()
  if(ARG_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}")
  endif()
endfunction()
