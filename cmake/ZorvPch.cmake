# Precompiled headers. In an ordinary file of this project most of the compiler's time goes to
# parsing the standard library, nlohmann/json and GoogleTest (or Qt) again: a typical test file took
# 57 s of CPU in the sanitizer build, 36 s with them precompiled (the header itself costs about 12 s,
# once per target). ZORV_PCH=OFF builds without them, e.g. to check that every file includes what it
# uses. Asio and Beast stay out: only a few files use them, and a header that size would slow every
# other file that loads it.
option(ZORV_PCH "Precompile the common heavy headers, one header per target" ON)

set(ZORV_PCH_STD <algorithm> <array> <chrono> <cstdint> <cstring> <functional> <map> <memory>
    <mutex> <optional> <set> <string> <string_view> <unordered_map> <utility> <variant> <vector>)

# zorv_precompile(<target> [JSON] [TESTS] [QT]): the standard headers above, plus nlohmann/json,
# GoogleTest and GoogleMock, or the Qt Widgets headers the views use. C files of a target get none.
function(zorv_precompile target)
  if(NOT ZORV_PCH)
    return()
  endif()
  cmake_parse_arguments(ARG "JSON;TESTS;QT" "" "" ${ARGN})
  set(headers ${ZORV_PCH_STD})
  if(ARG_JSON)
    list(APPEND headers <nlohmann/json.hpp>)
  endif()
  if(ARG_TESTS)
    list(APPEND headers <gtest/gtest.h> <gmock/gmock.h>)
  endif()
  if(ARG_QT)
    list(APPEND headers <QColor> <QFont> <QHBoxLayout> <QLabel> <QPainter> <QPainterPath> <QString>
         <QVBoxLayout> <QWidget>)
  endif()
  set(cxx_headers "")
  foreach(h ${headers})
    list(APPEND cxx_headers "$<$<COMPILE_LANGUAGE:CXX>:${h}>")
  endforeach()
  target_precompile_headers(${target} PRIVATE ${cxx_headers})
endfunction()
