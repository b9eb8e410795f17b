# draxl_package(<layer> <name> [SOURCES ...] [DEPS ...] [LIBS ...])
#
# Declares one package of a layer as the library target <layer>_<name>
# (a path such as profile/profiles becomes profile_profiles). DEPS names other
# packages as <layer>_<name>; LIBS names outside libraries. A package may
# depend only on its own layer or the layers below it:
#   lib      -> lib
#   pkg      -> lib, pkg
#   commands -> lib, pkg, commands
set(DRAXL_LAYER_RANK_lib 0)
set(DRAXL_LAYER_RANK_pkg 1)
set(DRAXL_LAYER_RANK_commands 2)
set(DRAXL_LAYER_RANK_main 3)

function(draxl_package layer name)
  cmake_parse_arguments(P "" "" "SOURCES;DEPS;LIBS" ${ARGN})
  string(REPLACE "/" "_" tname "${layer}_${name}")
  if(P_SOURCES)
    add_library(${tname} STATIC ${P_SOURCES})
    target_include_directories(${tname} PUBLIC ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(${tname} PUBLIC ${P_DEPS} ${P_LIBS})
  else()
    add_library(${tname} INTERFACE)
    target_include_directories(${tname} INTERFACE ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(${tname} INTERFACE ${P_DEPS} ${P_LIBS})
  endif()
  set_property(GLOBAL APPEND PROPERTY DRAXL_PACKAGES ${tname})
  set_property(GLOBAL PROPERTY DRAXL_LAYER_${tname} ${layer})
  set_property(GLOBAL PROPERTY DRAXL_DEPS_${tname} ${P_DEPS})
  set_property(GLOBAL PROPERTY DRAXL_DIR_${tname} ${CMAKE_CURRENT_SOURCE_DIR})
  set_property(GLOBAL PROPERTY DRAXL_FILES_${tname} ${P_SOURCES})
endfunction()

include(${CMAKE_CURRENT_LIST_DIR}/IncludeCheck.cmake)

# Fails the configuration when a package reaches a layer above its own,
# when package dependencies form a cycle, or when a package's files include
# a package it does not declare (cmake/IncludeCheck.cmake).
function(draxl_check_layers)
  get_property(pkgs GLOBAL PROPERTY DRAXL_PACKAGES)
  foreach(p ${pkgs})
    get_property(layer GLOBAL PROPERTY DRAXL_LAYER_${p})
    get_property(deps GLOBAL PROPERTY DRAXL_DEPS_${p})
    foreach(d ${deps})
      get_property(dlayer GLOBAL PROPERTY DRAXL_LAYER_${d})
      if(NOT dlayer)
        message(FATAL_ERROR "${p} depends on unknown package ${d}")
      endif()
      if(DRAXL_LAYER_RANK_${dlayer} GREATER DRAXL_LAYER_RANK_${layer})
        message(FATAL_ERROR "${p} (${layer}) must not depend on ${d} (${dlayer})")
      endif()
    endforeach()
  endforeach()
  # Cycle check: depth-first search with an explicit "in progress" mark.
  foreach(p ${pkgs})
    _draxl_visit(${p} "")
  endforeach()
  draxl_check_includes(${CMAKE_SOURCE_DIR})
endfunction()

function(_draxl_visit p stack)
  get_property(done GLOBAL PROPERTY DRAXL_VISITED_${p})
  if(done)
    return()
  endif()
  if(p IN_LIST stack)
    list(APPEND stack ${p})
    list(JOIN stack " -> " chain)
    message(FATAL_ERROR "package dependency cycle: ${chain}")
  endif()
  list(APPEND stack ${p})
  get_property(deps GLOBAL PROPERTY DRAXL_DEPS_${p})
  foreach(d ${deps})
    _draxl_visit(${d} "${stack}")
  endforeach()
  set_property(GLOBAL PROPERTY DRAXL_VISITED_${p} TRUE)
endfunction()

# draxl_test(<name> SOURCES ... DEPS ...)
# One GoogleTest executable; its cases are registered with CTest one by one.
function(draxl_test name)
  cmake_parse_arguments(T "" "" "SOURCES;DEPS;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_DEPS} ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "DRAXL_TEST_BINARY=$<TARGET_FILE:draxl>")
endfunction()
