# libFuzzer targets. They need clang (the rest of the build uses g++), so they
# are built only when a clang that compiles the project's C++ is installed;
# each runs briefly as a test named Fuzz.NAME. For a longer run of one:
#   build/test/tests/.../NAME -max_total_time=600 -max_len=131072 /tmp/corpus SEEDS
find_program(DRAXL_FUZZ_CXX NAMES clang++-16 clang++-17 clang++-18 clang++-19 clang++)

# clang 16 implements what libstdc++'s <expected> needs but reports an older
# concepts level; raise it so the header is usable.
set(DRAXL_FUZZ_FLAGS -std=c++2b -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
    -Wno-macro-redefined -Wno-builtin-macro-redefined -U__cpp_concepts -D__cpp_concepts=202002L
    -I${CMAKE_SOURCE_DIR}/src)
foreach(_dir ${UTF8PROC_INCLUDE_DIRS})
  list(APPEND DRAXL_FUZZ_FLAGS -I${_dir})
endforeach()
set(DRAXL_FUZZ_LIBS)
foreach(_lib ${UTF8PROC_LIBRARIES})
  list(APPEND DRAXL_FUZZ_LIBS -l${_lib})
endforeach()

set(DRAXL_FUZZ_OK FALSE)
if(NOT DRAXL_FUZZ_CXX)
  message(STATUS "fuzz targets skipped: no clang++")
else()
  set(_probe ${CMAKE_CURRENT_BINARY_DIR}/fuzz_probe.cpp)
  file(WRITE ${_probe} "#include <expected>\n#include <cstddef>\n#include <cstdint>\n#include <string>\n"
    "std::expected<std::string, int> f() { return std::unexpected(1); }\n"
    "extern \"C\" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return f() ? 0 : 0; }\n")
  execute_process(COMMAND ${DRAXL_FUZZ_CXX} ${DRAXL_FUZZ_FLAGS} ${_probe} -o ${CMAKE_CURRENT_BINARY_DIR}/fuzz_probe
    RESULT_VARIABLE _probe_rc OUTPUT_QUIET ERROR_QUIET)
  if(_probe_rc EQUAL 0)
    set(DRAXL_FUZZ_OK TRUE)
  else()
    message(STATUS "fuzz targets skipped: ${DRAXL_FUZZ_CXX} cannot build them")
  endif()
endif()

# The test folders are siblings of this one: they see cache entries only.
set(DRAXL_FUZZ_OK ${DRAXL_FUZZ_OK} CACHE INTERNAL "")
set(DRAXL_FUZZ_FLAGS ${DRAXL_FUZZ_FLAGS} CACHE INTERNAL "")
set(DRAXL_FUZZ_LIBS ${DRAXL_FUZZ_LIBS} CACHE INTERNAL "")

# One object per source, compiled through ccache when there is one and shared
# by the fuzz targets of a folder: the sources build in parallel, and a
# rebuild recompiles only what changed (the depfile names the headers).
function(_draxl_fuzz_object src out_var)
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${src})
  set(obj ${CMAKE_CURRENT_BINARY_DIR}/fuzz-objects/${rel}.o)
  get_property(known DIRECTORY PROPERTY DRAXL_FUZZ_OBJECTS)
  if(NOT obj IN_LIST known)
    set_property(DIRECTORY APPEND PROPERTY DRAXL_FUZZ_OBJECTS ${obj})
    set(launcher)
    if(CCACHE_PROGRAM)
      set(launcher ${CCACHE_PROGRAM})
    endif()
    add_custom_command(OUTPUT ${obj}
      COMMAND ${launcher} ${DRAXL_FUZZ_CXX} ${DRAXL_FUZZ_FLAGS} -MD -MF ${obj}.d -c ${src} -o ${obj}
      DEPENDS ${src} DEPFILE ${obj}.d COMMAND_EXPAND_LISTS VERBATIM
      COMMENT "Building fuzz object ${rel}")
  endif()
  set(${out_var} ${obj} PARENT_SCOPE)
endfunction()

# draxl_fuzz_target(NAME SOURCES <files> CORPUS <seed folder>
#                   SECONDS <n> TIMEOUT <n> RSS_MB <n>)
# Builds NAME from the sources with clang and adds the test Fuzz.NAME, which
# runs it for SECONDS. New inputs go to a scratch folder in the build tree; the
# seeds stay as they are. Inputs reach 128 KiB, long enough for the nesting
# that deep recursion needs.
function(draxl_fuzz_target name)
  if(NOT DRAXL_FUZZ_OK)
    return()
  endif()
  cmake_parse_arguments(F "" "CORPUS;SECONDS;TIMEOUT;RSS_MB" "SOURCES" ${ARGN})
  set(objects)
  foreach(src ${F_SOURCES})
    _draxl_fuzz_object(${src} obj)
    list(APPEND objects ${obj})
  endforeach()
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${name})
  add_custom_command(OUTPUT ${out}
    COMMAND ${DRAXL_FUZZ_CXX} ${DRAXL_FUZZ_FLAGS} ${objects} -o ${out} ${DRAXL_FUZZ_LIBS}
    DEPENDS ${objects} COMMAND_EXPAND_LISTS VERBATIM
    COMMENT "Linking fuzz target ${name}")
  add_custom_target(${name}_build ALL DEPENDS ${out})
  set(work ${CMAKE_CURRENT_BINARY_DIR}/${name}-corpus)
  file(MAKE_DIRECTORY ${work})
  add_test(NAME Fuzz.${name}
    COMMAND ${out} -max_total_time=${F_SECONDS} -timeout=${F_TIMEOUT} -rss_limit_mb=${F_RSS_MB} -max_len=131072
            -artifact_prefix=${CMAKE_CURRENT_BINARY_DIR}/ ${work} ${F_CORPUS})
  set_tests_properties(Fuzz.${name} PROPERTIES TIMEOUT 60)
endfunction()
