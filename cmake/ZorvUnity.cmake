# Unity builds. Most files of this project are small and load the same heavy headers; a sanitizer
# build spends most of its time instantiating and generating the same inline code (nlohmann/json,
# GoogleTest, std::function, the record codecs) once per file. Compiled in batches of files, the
# test programs built in half the CPU time; batches of 32 instead of 8 cut the whole sanitizer build
# by another fifth (the largest batch needs about 2.1 GB of memory). ZORV_UNITY=OFF compiles file by
# file (e.g. to check that every file includes what it uses, or to find which file a diagnostic
# belongs to).
#
# Files that include Beast or Asio's TLS are compiled alone: each already needs about 2 GB of memory
# in the sanitizer build, and two in one batch would break the memory budget of a small build
# machine (scripts/build.sh plans 2.6 GB a job). Files that include X11's headers are compiled alone
# too: those headers define macros (Status, None, Bool) that would break the files after them.
#
# In a batch, names at file scope (in anonymous namespaces too) share one scope: give file-local
# helpers and aliases names that say what they are, and call functions brought in by a
# using-directive by their qualified name, so that no file calls another file's helper of the same
# name. A clash shows up as a redefinition or an ambiguous call when the batches change.
option(ZORV_UNITY "Compile files in batches (unity build)" ON)
set(ZORV_UNITY_BATCH 32 CACHE STRING "Files per batch in the unity build")

# zorv_batch_sources(<target>): call after the target's sources are all added.
function(zorv_batch_sources target)
  if(NOT ZORV_UNITY)
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  foreach(src ${sources})
    if(NOT src MATCHES "\\.(cpp|cc|cxx)$")
      continue()
    endif()
    get_filename_component(path ${src} ABSOLUTE BASE_DIR ${source_dir})
    # A generated file (the host's build stamp) is rewritten on its own schedule and may not exist
    # yet: compiled alone, so that no batch is rebuilt with it.
    get_source_file_property(generated ${path} TARGET_DIRECTORY ${target} GENERATED)
    if(generated OR NOT EXISTS ${path})
      set_property(SOURCE ${path} TARGET_DIRECTORY ${target} PROPERTY SKIP_UNITY_BUILD_INCLUSION ON)
      continue()
    endif()
    file(STRINGS ${path} net_include REGEX "^#include <(boost/beast|boost/asio/ssl|X11/)" LIMIT_COUNT 1)
    if(net_include)
      set_property(SOURCE ${path} TARGET_DIRECTORY ${target} PROPERTY SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${ZORV_UNITY_BATCH})
  # Every file of a batch is included by a generated one, so GCC takes a file's own types in an
  # anonymous namespace for types of a header and warns about them.
  target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
endfunction()
