# Read by CPack (CPACK_PROJECT_CONFIG_FILE) before it builds the Debian
# package: the package's dependencies from the shared libraries that its
# files really use, found by dpkg-shlibdeps. The program's libraries become
# Depends; those that only the window's program uses become Recommends,
# since the program runs without them (headless) when they are missing.
# MESFIT_DEB_PROGRAM and the list MESFIT_DEB_WINDOW (may be empty) name the
# files.

function(mesfit_shlibdeps file out)
  set(work "${CPACK_TOPLEVEL_DIRECTORY}/shlibdeps")
  file(MAKE_DIRECTORY "${work}/debian")
  file(WRITE "${work}/debian/control" "")
  execute_process(COMMAND dpkg-shlibdeps -O "${file}"
                  WORKING_DIRECTORY "${work}"
                  RESULT_VARIABLE status OUTPUT_VARIABLE text ERROR_VARIABLE errors
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "dpkg-shlibdeps failed on ${file}: ${errors}")
  endif()
  string(REGEX REPLACE "^shlibs:Depends=" "" text "${text}")
  string(REPLACE ", " ";" list "${text}")
  set(${out} "${list}" PARENT_SCOPE)
endfunction()

cmake_policy(SET CMP0057 NEW)
if(CPACK_GENERATOR STREQUAL "DEB")
  if(NOT CPACK_PACKAGE_CONTACT)
    message(FATAL_ERROR "the package needs a maintainer: set DEBFULLNAME and DEBEMAIL, or configure "
                        "with -DMESFIT_MAINTAINER=\"Name <address>\"")
  endif()
  mesfit_shlibdeps("${MESFIT_DEB_PROGRAM}" depends)
  set(recommends "")
  foreach(module IN LISTS MESFIT_DEB_WINDOW)
    mesfit_shlibdeps("${module}" module_deps)
    # A package the program depends on already is no recommendation.
    set(depended "")
    foreach(d IN LISTS depends)
      string(REGEX REPLACE " .*" "" name "${d}")
      list(APPEND depended "${name}")
    endforeach()
    foreach(d IN LISTS module_deps)
      string(REGEX REPLACE " .*" "" name "${d}")
      if(NOT name IN_LIST depended)
        list(APPEND recommends "${d}")
      endif()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES recommends)
  list(JOIN depends ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
  list(JOIN recommends ", " CPACK_DEBIAN_PACKAGE_RECOMMENDS)
endif()
