# The include check of cmake/IncludeCheck.cmake on a small tree (includes/):
#   cmake -P include_check.cmake             runs both cases below
#   cmake -DCASE=bad|good -P include_check.cmake   one case, as the configuration would
cmake_minimum_required(VERSION 3.25)
set(fixture ${CMAKE_CURRENT_LIST_DIR}/includes)

if(NOT CASE)
  execute_process(COMMAND ${CMAKE_COMMAND} -DCASE=good -P ${CMAKE_CURRENT_LIST_FILE}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "a tree that keeps to its declarations failed the check:\n${out}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -DCASE=bad -P ${CMAKE_CURRENT_LIST_FILE}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(rc EQUAL 0)
    message(FATAL_ERROR "the check passed a tree with undeclared and upward includes:\n${out}")
  endif()
  string(REGEX REPLACE "[ \n]+" " " flat "${out}")
  foreach(want
      # upward: lib includes pkg
      "src/lib/a/a.cpp: #include \"pkg/b/b.h\" reaches up from lib to pkg (target lib_a includes pkg_b)"
      # reachable through lib_a's dependencies, but not declared by pkg_b itself
      "src/pkg/b/b.cpp: #include \"lib/c/c.h\": target pkg_b does not declare lib_c (add it to DEPS in src/pkg/b/CMakeLists.txt)"
      "src/pkg/b/b.cpp: #include \"lib/nothing/x.h\" names no package (target pkg_b)")
    string(FIND "${flat}" "${want}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "the check's message lacks:\n  ${want}\nit said:\n${out}")
    endif()
  endforeach()
  string(REGEX MATCHALL "#include" all "${out}")
  list(LENGTH all n)
  if(NOT n EQUAL 3)
    message(FATAL_ERROR "expected exactly three findings:\n${out}")
  endif()
  return()
endif()

include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/IncludeCheck.cmake)

# What draxl_package records for each package.
function(fixture_package layer name)
  cmake_parse_arguments(P "" "" "SOURCES;DEPS" ${ARGN})
  set(t ${layer}_${name})
  set_property(GLOBAL APPEND PROPERTY DRAXL_PACKAGES ${t})
  set_property(GLOBAL PROPERTY DRAXL_LAYER_${t} ${layer})
  set_property(GLOBAL PROPERTY DRAXL_DEPS_${t} ${P_DEPS})
  set_property(GLOBAL PROPERTY DRAXL_DIR_${t} ${fixture}/src/${layer}/${name})
  set_property(GLOBAL PROPERTY DRAXL_FILES_${t} ${P_SOURCES})
endfunction()

fixture_package(lib c)
fixture_package(pkg d SOURCES d.cpp DEPS lib_c)
if(CASE STREQUAL "bad")
  fixture_package(lib a SOURCES a.cpp DEPS lib_c)
  fixture_package(pkg b SOURCES b.cpp DEPS lib_a)
endif()
draxl_check_includes(${fixture})
