# Outside libraries, all from Debian packages (scripts/install-deps.sh).
find_package(PkgConfig REQUIRED)
find_package(nlohmann_json REQUIRED)
find_package(Threads REQUIRED)
if(DRAXL_TESTS)
  find_package(GTest REQUIRED)
endif()
# The stand-in and the tests' local servers only.
if(DRAXL_TESTS OR DRAXL_STANDIN)
  pkg_check_modules(CPPHTTPLIB REQUIRED IMPORTED_TARGET GLOBAL cpp-httplib)
endif()
pkg_check_modules(UTF8PROC REQUIRED IMPORTED_TARGET GLOBAL libutf8proc)

find_package(CURL REQUIRED)
find_package(OpenSSL REQUIRED)
# SHA-256 for telemetry identifiers, from libcrypto (its archive in release
# builds, see Static.cmake); TLS is libcurl's business alone.
add_library(Draxl::SHA256 INTERFACE IMPORTED GLOBAL)
target_link_libraries(Draxl::SHA256 INTERFACE OpenSSL::Crypto)
pkg_check_modules(IDN2 REQUIRED IMPORTED_TARGET GLOBAL libidn2)
pkg_check_modules(SIMDJSON REQUIRED IMPORTED_TARGET GLOBAL simdjson)
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET GLOBAL re2)
find_package(yaml-cpp REQUIRED)
# libjq ships no pkg-config file.
find_path(JQ_INCLUDE_DIR jq.h REQUIRED)
find_library(JQ_LIBRARY jq REQUIRED)
add_library(JQ::jq UNKNOWN IMPORTED GLOBAL)
set_target_properties(JQ::jq PROPERTIES IMPORTED_LOCATION ${JQ_LIBRARY} INTERFACE_INCLUDE_DIRECTORIES ${JQ_INCLUDE_DIR})

if(DRAXL_SANITIZE)
  set(_draxl_static_default OFF)
else()
  set(_draxl_static_default ON)
endif()
include(${CMAKE_CURRENT_LIST_DIR}/Static.cmake)
