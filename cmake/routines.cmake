# The program's routines -- the main unit mesfit/mesfit.cpp and the solver
# llsq/llsq.cpp, each its own target -- built for one way of finding
# floating-point faults. Every build of them (the program's two, the tests'
# library, the fuzz targets') comes from here, so they all get the same
# macros and the same code generation. What the options add (extras/) is
# built once, apart from them.
#
#   add_mesfit_routines(<target> KIND OBJECT|STATIC MARKERS trapping|polling
#                       [MAIN] [DEFINITIONS <macro>...])
#
# makes <target> (the main unit) and <target>_llsq (the solver).
# MARKERS trapping: markers that are a store alone, for machines whose unit
# traps; polling: markers that test the flags. MAIN keeps main() (one build
# of a program has it); DEFINITIONS adds macros of its own (MESFIT_NPAR=0).
# A STATIC target passes the markers' choice on to the code that links it,
# which must see the routines' names of that build, and links the solver
# and the layers below; an OBJECT target's user links them itself.
function(add_mesfit_routines target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "MAIN" "KIND;MARKERS" "DEFINITIONS")
  if(arg_MARKERS STREQUAL "trapping")
    set(polling 0)
  elseif(arg_MARKERS STREQUAL "polling")
    set(polling 1)
  else()
    message(FATAL_ERROR "add_mesfit_routines(${target}): MARKERS is trapping or polling, not '${arg_MARKERS}'")
  endif()
  add_library(${target}_llsq ${arg_KIND} ${PROJECT_SOURCE_DIR}/llsq/llsq.cpp)
  add_library(${target} ${arg_KIND} ${PROJECT_SOURCE_DIR}/mesfit/mesfit.cpp)
  set(definitions MESFIT_POLLING_MARKERS=${polling} ${arg_DEFINITIONS})
  foreach(t ${target}_llsq ${target})
    # A fault is reported at the statement whose marker was passed last, so
    # each statement's arithmetic must stay between its own marker and the
    # next. The markers are volatile asm, which the RTL scheduler never
    # moves anything across; but out of SSA, temporary expression
    # replacement puts a value used once into the statement that uses it
    # (the square t * t of one line was computed in the next), and sinking
    # moves a computation down towards its use. Where the unit traps, the
    # report then named a later line than where it polls the flags (there a
    # marker ends a basic block), so one fault gave different reports on
    # x86-64 and on aarch64. (clang, for the fuzz targets, has neither pass.)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${t} PRIVATE -fno-tree-ter -fno-tree-sink)
    endif()
    target_compile_definitions(${t} PRIVATE ${definitions})
  endforeach()
  if(NOT arg_MAIN)
    target_compile_definitions(${target} PRIVATE MESFIT_NO_MAIN=1)
  endif()
  if(arg_KIND STREQUAL "STATIC")
    target_compile_definitions(${target} INTERFACE ${definitions})
    target_link_libraries(${target}_llsq PUBLIC common runtime recio)
    target_link_libraries(${target} PUBLIC ${target}_llsq extras common plot recio runtime realpow platform)
  else()
    target_link_libraries(${target}_llsq PRIVATE common runtime recio)
    target_link_libraries(${target} PRIVATE extras common plot recio runtime realpow platform)
  endif()
endfunction()
