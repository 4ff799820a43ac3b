# The sources of the calling folder for the system this build targets.
# Adapters for one system are named for what they need: *_posix.cpp (any
# POSIX system), *_linux.cpp (Linux and the GNU C library) or *_win.cpp;
# the build takes the set of the system it targets.
#
#   folder_sources(<variable> [EXCLUDE <file name>...])
function(folder_sources out)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "EXCLUDE")
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(WIN32)
    list(FILTER sources EXCLUDE REGEX "_(posix|linux)\\.cpp$")
  else()
    list(FILTER sources EXCLUDE REGEX "_win\\.cpp$")
  endif()
  foreach(name ${arg_EXCLUDE})
    list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${name})
  endforeach()
  set(${out} ${sources} PARENT_SCOPE)
endfunction()
