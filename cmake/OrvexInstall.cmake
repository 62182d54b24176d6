# Install layout and the Debian package.
#
#   <prefix>/bin/orvex
#   <prefix>/libexec/orvex/qz-runtime                the runtime program
#   <prefix>/share/orvex/                            the resource directory: qz-fixture.jsonl,
#                                                    gate.config.json
#   <prefix>/share/applications/<app-id>.desktop
#   <prefix>/share/metainfo/<app-id>.metainfo.xml
#   <prefix>/share/icons/hicolor/<size>/apps/<app-id>.png|svg
#   <prefix>/share/man/man1/orvex.1.gz
#   <prefix>/share/doc/orvex/copyright             made at build time (packaging/debian/)
#   <prefix>/share/doc/orvex/changelog.Debian.gz
#   <prefix>/share/lintian/overrides/orvex
#
# The host finds its resources at <exe dir>/../share/orvex (host/shell/paths.cpp) and the
# runtime at <exe dir>/../libexec/orvex (host/runtime/runtime_paths.cpp), so these
# directories are fixed here rather than taken from GNUInstallDirs, whose values a user may
# change. CMAKE_INSTALL_PREFIX is also compiled into the host (generated deployment.hpp):
# the app writes its autostart entry only when it runs from <that prefix>/bin, so a package
# installs into the same prefix the program was built for.
#
# Included at the end of the top-level CMakeLists.txt, after every target exists, and by
# cpack itself as the CPack project config file, where it computes the package's Depends.

# --- cpack time ------------------------------------------------------------------------

# Depends of the Debian package, from dpkg-shlibdeps run on the programs it ships.
#
# A library's shlibs file can name a package that does not exist: Debian 12's libspdlog1.10
# declares "libspdlog 1.10 libspdlog1.10-fmt9", a name no package has, which would make the
# .deb uninstallable. Such a name is replaced by the package whose shlibs file gave it (the
# package that ships the library); a name nothing explains stops the packaging.
function(_orvex_package_known name out)
  execute_process(COMMAND dpkg-query -W "-f=\${db:Status-Abbrev}" ${name}
                  OUTPUT_VARIABLE status RESULT_VARIABLE result ERROR_QUIET)
  if(result EQUAL 0 AND status MATCHES "^.i")
    set(${out} TRUE PARENT_SCOPE)
    return()
  endif()
  # A name that is only referenced (purely virtual, no provider) answers no stanza.
  execute_process(COMMAND apt-cache show --no-all-versions ${name}
                  OUTPUT_VARIABLE stanza RESULT_VARIABLE result ERROR_QUIET)
  if(result EQUAL 0 AND stanza MATCHES "(^|\n)Package: ")
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

function(_orvex_deb_depends out)
  find_program(ORVEX_DPKG_SHLIBDEPS dpkg-shlibdeps)
  if(NOT ORVEX_DPKG_SHLIBDEPS)
    message(FATAL_ERROR "dpkg-shlibdeps (package dpkg-dev) is needed to compute the package's Depends")
  endif()
  file(STRINGS "${CPACK_ORVEX_PROGRAMS_FILE}" programs)
  set(work "${CPACK_PACKAGE_DIRECTORY}/_orvex_shlibdeps")
  file(REMOVE_RECURSE "${work}")
  file(WRITE "${work}/debian/control" "")
  execute_process(COMMAND ${ORVEX_DPKG_SHLIBDEPS} -O ${programs}
                  WORKING_DIRECTORY ${work}
                  OUTPUT_VARIABLE depends ERROR_VARIABLE errors RESULT_VARIABLE result
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  file(REMOVE_RECURSE "${work}")
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "dpkg-shlibdeps failed on ${programs}:\n${errors}")
  endif()
  string(REGEX REPLACE "^.*shlibs:Depends=" "" depends "${depends}")

  string(REGEX REPLACE "\\([^)]*\\)" "" names "${depends}")
  string(REGEX REPLACE "[ ]" "" names "${names}")
  string(REGEX REPLACE "[,|]" ";" names "${names}")
  list(REMOVE_DUPLICATES names)
  file(GLOB shlibs_files /var/lib/dpkg/info/*.shlibs)
  foreach(name IN LISTS names)
    _orvex_package_known(${name} known)
    if(known)
      continue()
    endif()
    string(REGEX REPLACE "([.+])" "\\\\\\1" name_re "${name}")
    unset(owner)
    foreach(shlibs IN LISTS shlibs_files)
      file(STRINGS ${shlibs} lines REGEX "^[^ :]+ [^ ]+ ${name_re}([ ,]|$)")
      if(lines)
        get_filename_component(owner ${shlibs} NAME)
        string(REGEX REPLACE "(:[a-z0-9]+)?\\.shlibs$" "" owner "${owner}")
        break()
      endif()
    endforeach()
    if(NOT owner)
      message(FATAL_ERROR "the package would depend on ${name}, which no package provides")
    endif()
    message(STATUS "Depends: ${name} (named by ${owner}'s shlibs file) is no package; using ${owner}")
    string(REGEX REPLACE "(^|[,|] *)${name_re}([ ,|]|$)" "\\1${owner}\\2" depends "${depends}")
  endforeach()
  set(${out} "${depends}" PARENT_SCOPE)
endfunction()

# cpack reads this file outside any project (CMAKE_ROLE is not set there by CMake 3.25).
if(CMAKE_ROLE STREQUAL "CPACK" OR (NOT DEFINED PROJECT_NAME AND DEFINED CPACK_GENERATOR))
  if(CPACK_GENERATOR STREQUAL "DEB")
    _orvex_deb_depends(depends)
    if(CPACK_DEBIAN_PACKAGE_DEPENDS)
      set(depends "${depends}, ${CPACK_DEBIAN_PACKAGE_DEPENDS}")
    endif()
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "${depends}")
  endif()
  return()
endif()

# --- configure time --------------------------------------------------------------------

# A demo build reaches local stand-ins for every service and keeps an app id of its own: it
# is never installed or packaged. Its only install rule stops `cmake --install` and cpack.
if(NOT ORVEX_DEPLOYMENT STREQUAL "production")
  install(CODE "message(FATAL_ERROR \"a ${ORVEX_DEPLOYMENT} build is never installed or packaged: \
its services are local stand-ins (build the package from the release preset)\")")
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGE_NAME orvex-${ORVEX_DEPLOYMENT})
  include(CPack)
  return()
endif()

set(_orvex_resources ${PROJECT_SOURCE_DIR}/resources)
set(_orvex_share share/orvex)

foreach(_file ${ORVEX_APP_ID}.desktop ${ORVEX_APP_ID}.metainfo.xml)
  if(NOT EXISTS ${_orvex_resources}/${_file})
    message(FATAL_ERROR "resources/${_file} is missing: the desktop files are named after the app id")
  endif()
endforeach()

install(TARGETS orvex RUNTIME DESTINATION bin)

# A program, so not under share/ (which holds architecture-independent data only).
if(TARGET qz-runtime)
  install(TARGETS qz-runtime RUNTIME DESTINATION libexec/orvex)
endif()
install(FILES ${_orvex_resources}/gate.config.json DESTINATION ${_orvex_share})
if(EXISTS ${_orvex_resources}/qz-fixture.jsonl)
  install(FILES ${_orvex_resources}/qz-fixture.jsonl DESTINATION ${_orvex_share})
else()
  # Adding the seed file to resources/ touches the directory, which re-runs the configure
  # step and picks it up.
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_orvex_resources})
endif()

install(FILES ${_orvex_resources}/${ORVEX_APP_ID}.desktop DESTINATION share/applications)
install(FILES ${_orvex_resources}/${ORVEX_APP_ID}.metainfo.xml DESTINATION share/metainfo)

# One original SVG; the PNGs are rendered from it (resources/icons/render).
set(_orvex_hicolor share/icons/hicolor)
foreach(_size 32x32 128x128 256x256)
  install(FILES ${_orvex_resources}/icons/${_size}.png
          DESTINATION ${_orvex_hicolor}/${_size}/apps RENAME ${ORVEX_APP_ID}.png)
endforeach()
install(FILES ${_orvex_resources}/icons/256x256.png
        DESTINATION ${_orvex_hicolor}/128x128@2/apps RENAME ${ORVEX_APP_ID}.png)
install(FILES ${_orvex_resources}/icons/orvex.svg
        DESTINATION ${_orvex_hicolor}/scalable/apps RENAME ${ORVEX_APP_ID}.svg)

# The documentation a Debian package carries: the manual page, the changelog and the
# copyright file, compressed with gzip -9n as Debian's tools do (no name, no time stamp).
set(_orvex_packaging ${PROJECT_SOURCE_DIR}/packaging)
set(_orvex_doc_build ${CMAKE_BINARY_DIR}/packaging)
find_program(ORVEX_GZIP gzip REQUIRED)
function(_orvex_gzip input output)
  execute_process(COMMAND ${ORVEX_GZIP} -9nc ${input} OUTPUT_FILE ${output} RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "gzip ${input} failed")
  endif()
endfunction()

configure_file(${_orvex_packaging}/orvex.1.in ${_orvex_doc_build}/orvex.1 @ONLY)
_orvex_gzip(${_orvex_doc_build}/orvex.1 ${_orvex_doc_build}/orvex.1.gz)
install(FILES ${_orvex_doc_build}/orvex.1.gz DESTINATION share/man/man1)

# The changelog's newest entry must name the version being packaged.
set(_orvex_changelog ${_orvex_packaging}/debian/changelog)
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_orvex_changelog})
file(STRINGS ${_orvex_changelog} _orvex_newest LIMIT_COUNT 1)
set(_orvex_deb_version ${ORVEX_VERSION}-${ORVEX_BUILD_NUMBER})
if(NOT _orvex_newest MATCHES "^orvex \\(([^)]+)\\) ")
  message(FATAL_ERROR "packaging/debian/changelog: the first line is not an entry of orvex: ${_orvex_newest}")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL _orvex_deb_version)
  message(FATAL_ERROR "packaging/debian/changelog: the newest entry is ${CMAKE_MATCH_1}, the package is "
                      "${_orvex_deb_version}; add an entry for it")
endif()
_orvex_gzip(${_orvex_changelog} ${_orvex_doc_build}/changelog.Debian.gz)
install(FILES ${_orvex_doc_build}/changelog.Debian.gz DESTINATION share/doc/orvex)
# lintian's verdicts that do not apply to a package distributed outside Debian, each with
# its reason.
install(FILES ${_orvex_packaging}/debian/lintian-overrides DESTINATION share/lintian/overrides RENAME orvex)

# The copyright file: packaging/debian/copyright.in, then every npm package the front end
# bundles, from the list Vite's licence output writes beside the build (web/licence_notices.ts).
find_program(ORVEX_NODE node REQUIRED)
set(_orvex_copyright ${_orvex_doc_build}/copyright)
add_custom_command(
  OUTPUT ${_orvex_copyright}
  COMMAND ${ORVEX_NODE} ${_orvex_packaging}/debian/copyright.mjs ${_orvex_packaging}/debian/copyright.in
          ${ORVEX_WEB_DIST}/.vite/licences.json ${_orvex_copyright}
  DEPENDS ${_orvex_packaging}/debian/copyright.mjs ${_orvex_packaging}/debian/copyright.in
          ${ORVEX_WEB_DIST}/index.html web_dist
  COMMENT "Writing the package's copyright file"
  VERBATIM)
add_custom_target(orvex_copyright ALL DEPENDS ${_orvex_copyright})
install(FILES ${_orvex_copyright} DESTINATION share/doc/orvex)

# The Debian package: `cpack -G DEB` in a configured build tree, or the `package` target.
set(ORVEX_PACKAGE_MAINTAINER "Quellion <support@quellion.com>"
    CACHE STRING "The Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME orvex)
set(CPACK_PACKAGE_VENDOR Quellion)
set(CPACK_PACKAGE_VERSION ${ORVEX_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "local-first workspace that turns your mail into projects and commitments")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PACKAGE_RELEASE ${ORVEX_BUILD_NUMBER})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${ORVEX_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION mail)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Lines of at most 80 columns: dpkg and apt show them as they stand.
set(CPACK_PACKAGE_DESCRIPTION
    "Orvex reads your mail (a Gmail account or a built-in sample mailbox) and hands
it to a local analysis runtime that runs beside the app on your computer. It
shows what the runtime builds: projects, commitments, the people involved, and
conflicts to review. Your own AI service key is kept in the system keychain
(Secret Service).")
# Depends: computed by dpkg-shlibdeps (package dpkg-dev) when cpack runs, in this file's
# cpack-time part above, from the programs the package ships.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
# libcurl is opened on first use (common/curl), so no program names it and dpkg-shlibdeps
# cannot see it: it is declared here.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcurl4 (>= ${ORVEX_CURL_VERSION})")
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_FILE})
set(_orvex_programs "$<TARGET_FILE:orvex>")
if(TARGET qz-runtime)
  string(APPEND _orvex_programs "\n$<TARGET_FILE:qz-runtime>")
endif()
set(CPACK_ORVEX_PROGRAMS_FILE ${CMAKE_BINARY_DIR}/packaging/programs.txt)
file(GENERATE OUTPUT ${CPACK_ORVEX_PROGRAMS_FILE} CONTENT "${_orvex_programs}\n")
# The keychain is reached through the Secret Service on the session bus.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring")

include(CPack)
