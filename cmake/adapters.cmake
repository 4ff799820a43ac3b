# The sources of the calling folder for the system this build targets.
# Adapters for one system are named for what they need: *_posix.cpp any
# POSIX system, *_<system>.cpp one system alone, by CMake's name for it in
# lower case (*_linux.cpp Linux and the GNU C library; a FreeBSD port
# writes *_freebsd.cpp, macOS *_darwin.cpp) and *_win.cpp Windows. A build
# takes the adapters of its own system and never another's.
#
#   folder_sources(<variable> [DIRECTORY <folder>] [EXCLUDE <file name>...])

# Every system an adapter may be written for; a port adds its name here.
set(adapter_systems posix win linux freebsd darwin)
if(CMAKE_SYSTEM_NAME STREQUAL "Windows")
  set(this_system_adapters win)
else()
  string(TOLOWER "${CMAKE_SYSTEM_NAME}" system_name)
  set(this_system_adapters posix ${system_name})
endif()

function(folder_sources out)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "DIRECTORY" "EXCLUDE")
  if(NOT arg_DIRECTORY)
    set(arg_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  # A build looks again when files come or go; a script (the tests' table
  # of systems) looks once.
  if(CMAKE_SCRIPT_MODE_FILE)
    file(GLOB sources ${arg_DIRECTORY}/*.cpp)
  else()
    file(GLOB sources CONFIGURE_DEPENDS ${arg_DIRECTORY}/*.cpp)
  endif()
  foreach(system ${adapter_systems})
    if(NOT system IN_LIST this_system_adapters)
      list(FILTER sources EXCLUDE REGEX "_${system}\\.cpp$")
    endif()
  endforeach()
  foreach(name ${arg_EXCLUDE})
    list(REMOVE_ITEM sources ${arg_DIRECTORY}/${name})
  endforeach()
  set(${out} ${sources} PARENT_SCOPE)
endfunction()
