# draxl_check_includes(<project-root>)
#
# Every #include "lib/...", "pkg/..." or "commands/..." in a package's files
# (its sources and the headers in its folder) must name the package itself
# or a package it declares in DEPS, directly: reaching a package through
# another one's dependencies does not count, so a package says what it uses
# and a dependency can be dropped without breaking its dependents. An
# include may not reach a layer above the package's own (lib -> pkg,
# pkg -> commands). Fails with one line per violation.
#
# Reads the global properties draxl_package sets: DRAXL_PACKAGES, and per
# package DRAXL_LAYER_<p>, DRAXL_DEPS_<p>, DRAXL_DIR_<p> (its folder) and
# DRAXL_FILES_<p> (its sources). Also runs under cmake -P with the same
# properties set by hand (tests/cmake).
function(draxl_check_includes root)
  set(ranks lib 0 pkg 1 commands 2 main 3)
  get_property(pkgs GLOBAL PROPERTY DRAXL_PACKAGES)
  # Folder of each package as includes name it ("pkg/openapi" for src/pkg/openapi).
  foreach(p ${pkgs})
    get_property(dir GLOBAL PROPERTY DRAXL_DIR_${p})
    file(RELATIVE_PATH rel ${root}/src ${dir})
    set(pkg_of_${rel} ${p})
  endforeach()

  set(problems "")
  foreach(p ${pkgs})
    get_property(layer GLOBAL PROPERTY DRAXL_LAYER_${p})
    get_property(deps GLOBAL PROPERTY DRAXL_DEPS_${p})
    get_property(dir GLOBAL PROPERTY DRAXL_DIR_${p})
    get_property(srcs GLOBAL PROPERTY DRAXL_FILES_${p})
    file(RELATIVE_PATH drel ${root} ${dir})
    file(GLOB own ${dir}/*.h ${dir}/*.hpp ${dir}/*.cpp ${dir}/*.cc)
    set(files ${own})
    foreach(s ${srcs})
      if(NOT IS_ABSOLUTE ${s})
        set(s ${dir}/${s})
      endif()
      list(APPEND files ${s})
    endforeach()
    list(REMOVE_DUPLICATES files)
    list(FIND ranks ${layer} i)
    math(EXPR i "${i} + 1")
    list(GET ranks ${i} own_rank)
    foreach(f ${files})
      if(NOT EXISTS ${f} OR IS_DIRECTORY ${f})
        continue()
      endif()
      file(STRINGS ${f} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"(lib|pkg|commands)/")
      file(RELATIVE_PATH frel ${root} ${f})
      foreach(line ${lines})
        string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*$" "\\1" inc "${line}")
        # The package whose folder is the longest prefix of the include's.
        get_filename_component(d ${inc} DIRECTORY)
        set(target "")
        while(d)
          if(DEFINED pkg_of_${d})
            set(target ${pkg_of_${d}})
            break()
          endif()
          get_filename_component(d ${d} DIRECTORY)
        endwhile()
        if(NOT target)
          list(APPEND problems "${frel}: #include \"${inc}\" names no package (target ${p})")
          continue()
        endif()
        if(target STREQUAL p)
          continue()
        endif()
        get_property(tlayer GLOBAL PROPERTY DRAXL_LAYER_${target})
        list(FIND ranks ${tlayer} j)
        math(EXPR j "${j} + 1")
        list(GET ranks ${j} trank)
        if(trank GREATER own_rank)
          list(APPEND problems
            "${frel}: #include \"${inc}\" reaches up from ${layer} to ${tlayer} (target ${p} includes ${target})")
        elseif(NOT target IN_LIST deps)
          list(APPEND problems
            "${frel}: #include \"${inc}\": target ${p} does not declare ${target} (add it to DEPS in ${drel}/CMakeLists.txt)")
        endif()
      endforeach()
    endforeach()
  endforeach()
  if(problems)
    list(LENGTH problems n)
    list(JOIN problems "\n  " text)
    message(FATAL_ERROR "include check: ${n} include(s) outside the declared dependencies:\n  ${text}\n")
  endif()
endfunction()
