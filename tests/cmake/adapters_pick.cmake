# The adapters each system's build takes from a folder (cmake/adapters.cmake),
# for a table of systems, in a scratch folder of adapter files:
#   cmake -DSOURCE_DIR=<tree> -DSCRATCH=<folder> -P adapters_pick.cmake
cmake_minimum_required(VERSION 3.20)
set(files fpu.cpp fpu_posix.cpp fpu_linux.cpp fpu_freebsd.cpp fpu_darwin.cpp fpu_win.cpp
          window_keyboard.cpp png_plain.cpp gdi_window_win.cpp)
file(REMOVE_RECURSE ${SCRATCH})
file(MAKE_DIRECTORY ${SCRATCH})
foreach(f ${files})
  file(WRITE ${SCRATCH}/${f} "")
endforeach()

# system | the files its build takes
set(cases
  "Linux|fpu.cpp fpu_linux.cpp fpu_posix.cpp png_plain.cpp window_keyboard.cpp"
  "FreeBSD|fpu.cpp fpu_freebsd.cpp fpu_posix.cpp png_plain.cpp window_keyboard.cpp"
  "Darwin|fpu.cpp fpu_darwin.cpp fpu_posix.cpp png_plain.cpp window_keyboard.cpp"
  "SunOS|fpu.cpp fpu_posix.cpp png_plain.cpp window_keyboard.cpp"
  "Windows|fpu.cpp fpu_win.cpp gdi_window_win.cpp png_plain.cpp window_keyboard.cpp")
set(failed 0)
foreach(c ${cases})
  string(REPLACE "|" ";" parts "${c}")
  list(GET parts 0 CMAKE_SYSTEM_NAME)
  list(GET parts 1 expected)
  separate_arguments(expected)
  include(${SOURCE_DIR}/cmake/adapters.cmake)
  folder_sources(got DIRECTORY ${SCRATCH})
  set(names "")
  foreach(g ${got})
    get_filename_component(n ${g} NAME)
    list(APPEND names ${n})
  endforeach()
  list(SORT names)
  list(SORT expected)
  if(NOT names STREQUAL expected)
    message("${CMAKE_SYSTEM_NAME}: took '${names}', expected '${expected}'")
    set(failed 1)
  endif()
endforeach()
file(REMOVE_RECURSE ${SCRATCH})
if(failed)
  message(FATAL_ERROR "the adapters picked differ")
endif()
