# Release builds link into the binary the outside libraries that Debian ships
# as static archives (re2, yaml-cpp, libidn2 with libunistring, utf8proc,
# libcrypto's SHA-256 functions and the C++ runtime), so that start-up loads
# fewer shared libraries. libcurl, libjq (with libonig) and libsimdjson ship
# no usable archive and are loaded through lib/dynlib when first needed. TLS
# is libcurl's alone: the program uses no OpenSSL state of its own. The
# sanitizer build links every library shared.
option(DRAXL_STATIC_DEPS "Link outside libraries statically where Debian ships archives" ${_draxl_static_default})

if(DRAXL_STATIC_DEPS)
  # An imported pkg-config target: each shared library of `name` replaced by
  # its archive, plus what the archive needs that the shared one brought.
  function(_draxl_archive_for target name)
    find_library(_archive NAMES lib${name}.a NO_CACHE)
    if(NOT _archive)
      return()
    endif()
    get_target_property(libs ${target} INTERFACE_LINK_LIBRARIES)
    list(TRANSFORM libs REPLACE ".*/lib${name}\\.so(\\.[0-9.]*)?$" "${_archive}")
    list(APPEND libs ${ARGN})
    set_target_properties(${target} PROPERTIES INTERFACE_LINK_LIBRARIES "${libs}")
  endfunction()
  _draxl_archive_for(PkgConfig::RE2 re2 Threads::Threads)
  # libidn2's archive needs libunistring's (libunistring-dev).
  find_library(_unistring_archive NAMES libunistring.a NO_CACHE)
  if(_unistring_archive)
    _draxl_archive_for(PkgConfig::IDN2 idn2 ${_unistring_archive})
  endif()
  _draxl_archive_for(PkgConfig::UTF8PROC utf8proc)
  find_library(_yaml_archive NAMES libyaml-cpp.a NO_CACHE)
  if(_yaml_archive)
    get_target_property(_yaml_configs yaml-cpp IMPORTED_CONFIGURATIONS)
    foreach(c ${_yaml_configs})
      set_target_properties(yaml-cpp PROPERTIES IMPORTED_LOCATION_${c} ${_yaml_archive})
      set_property(TARGET yaml-cpp PROPERTY IMPORTED_SONAME_${c})
    endforeach()
  endif()
  # Only SHA-256's plain functions come from libcrypto's archive: a few
  # kilobytes with no state shared with the OpenSSL that libcurl loads.
  find_library(_crypto_archive NAMES libcrypto.a NO_CACHE)
  if(_crypto_archive)
    set_target_properties(Draxl::SHA256 PROPERTIES INTERFACE_LINK_LIBRARIES "${_crypto_archive}"
      INTERFACE_INCLUDE_DIRECTORIES "${OPENSSL_INCLUDE_DIR}")
  endif()
  # No shared library the program links at start is written in C++
  # (libsimdjson is loaded on demand and brings its own runtime then), so the
  # C++ runtime comes from its archive too: the program (src/main) links it.
  set(DRAXL_STATIC_RUNTIME -static-libstdc++ -static-libgcc)
  # Nothing of the archives is exported: a shared library loaded later
  # binds to its own dependencies, never to our copies.
  add_link_options(LINKER:--exclude-libs,ALL)
endif()
