# A header-only library of the build machine for a cross build: taken
# through a folder of the build tree that holds only a link to the
# library's own folder, so that the build machine's /usr/include itself
# never comes before the target's system headers.
#
#   host_header_library(<target> <header> <folder> <Debian package>)
#
# defines the INTERFACE library <target> for the header <header>, which lies
# in <folder> below /usr/include; a missing header stops the configuration.
function(host_header_library target header folder package)
  find_path(${target}_host_dir ${header} PATHS /usr/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  if(NOT ${target}_host_dir)
    message(FATAL_ERROR "${header} not found (Debian package ${package})")
  endif()
  set(include ${CMAKE_BINARY_DIR}/${target}-include)
  file(MAKE_DIRECTORY ${include})
  file(CREATE_LINK ${${target}_host_dir}/${folder} ${include}/${folder} SYMBOLIC)
  add_library(${target} INTERFACE)
  target_include_directories(${target} SYSTEM INTERFACE ${include})
endfunction()
