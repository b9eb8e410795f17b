# The licence file, the change log and the Debian package. The binary,
# manual pages and completion scripts are installed by src/main.

# The release text the program prints, read from the same file.
file(STRINGS ${CMAKE_SOURCE_DIR}/src/pkg/version/VERSION DRAXL_RELEASE LIMIT_COUNT 1)
string(STRIP "${DRAXL_RELEASE}" DRAXL_RELEASE)
string(REGEX REPLACE "^v" "" DRAXL_RELEASE "${DRAXL_RELEASE}")
# Debian sorts "~" before everything, even the end of the text, so a
# pre-release comes before its release: 0.4.0-beta becomes 0.4.0~beta.
string(REGEX REPLACE "^([^-+]*)-" "\\1~" DRAXL_DEB_VERSION "${DRAXL_RELEASE}")

set(DRAXL_DEB_REVISION 1)
set(DRAXL_MAINTAINER "draxl maintainers <maintainers@users.noreply.c-seed-822f1505.example>"
  CACHE STRING "Maintainer field of the Debian package")

# Debian wants a change log beside the copyright file, compressed without a
# time stamp; its date follows SOURCE_DATE_EPOCH when that is set.
string(TIMESTAMP DRAXL_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${CMAKE_SOURCE_DIR}/packaging/changelog.Debian.in ${CMAKE_BINARY_DIR}/packaging/changelog.Debian @ONLY)
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/packaging/changelog.Debian.gz
  COMMAND gzip -9nc ${CMAKE_BINARY_DIR}/packaging/changelog.Debian > ${CMAKE_BINARY_DIR}/packaging/changelog.Debian.gz
  DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog.Debian)
add_custom_target(changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog.Debian.gz)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright ${CMAKE_BINARY_DIR}/packaging/changelog.Debian.gz
  DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME draxl)
set(CPACK_PACKAGE_VERSION ${DRAXL_DEB_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "command-line client for Zarn Vorlent and Vorlent Enterprise")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${DRAXL_DEB_REVISION})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${DRAXL_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# libcurl (lib/curlsetup), libjq (pkg/format) and libsimdjson (lib/simdjsonload)
# are loaded at run time, so the dependencies worked out from the binary do
# not name them.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcurl4 (>= 7.85.0), libjq1 (>= 1.6), libsimdjson14")
# The summary above is the synopsis line; this is the extended description.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "draxl calls any operation of the HTTP API (v2, JSON:API) of the Zarn Vorlent
infrastructure-as-code service and of its self-hosted edition, Vorlent
Enterprise. It diagnoses and starts runs, logs in and keeps named profiles,
imports variables, searches the API's operations offline and installs skills
for coding agents. Results come as text, tables, Markdown, JSON or jq output,
with a fixed table of exit statuses for scripts and agents.")
include(CPack)
