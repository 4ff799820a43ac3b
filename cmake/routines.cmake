# The program's routines: the main unit mesfit/mesfit.cpp, whose routines
# are templates over their statement markers, instantiated for machines
# that trap floating-point faults and for flag polling (the start-up
# chooses one). Every build of them (the programs, the tests' library, the
# fuzz targets) comes from here, so they all get the same macros and the
# same code generation. The solver (llsq/) and what the options add
# (extras/) are libraries of their own, built once.
#
#   add_mesfit_routines(<target> KIND OBJECT|STATIC [DEFINITIONS <macro>...])
#
# DEFINITIONS adds macros of its own (MESFIT_NPAR=0). A STATIC target links
# the layers below it for its users; an OBJECT target's user links them.

# A fault is reported at the statement whose marker was passed last, so each
# statement's arithmetic must stay between its own marker and the next. The
# markers are volatile asm, which the RTL scheduler never moves anything
# across; but out of SSA, temporary expression replacement puts a value used
# once into the statement that uses it (the square t * t of one line was
# computed in the next), and sinking moves a computation down towards its
# use. Where the unit traps, the report then named a later line than where
# it polls the flags (there a marker ends a basic block), so one fault gave
# different reports on x86-64 and on aarch64. Every target whose sources
# carry statement markers (the routines, the solver) is compiled with these.
# (clang, for the fuzz targets, has neither pass.)
set(marked_code_options "")
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(marked_code_options -fno-tree-ter -fno-tree-sink)
endif()

function(add_mesfit_routines target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "KIND" "DEFINITIONS")
  add_library(${target} ${arg_KIND} ${PROJECT_SOURCE_DIR}/mesfit/mesfit.cpp)
  target_compile_options(${target} PRIVATE ${marked_code_options})
  if(arg_DEFINITIONS)
    target_compile_definitions(${target} PRIVATE ${arg_DEFINITIONS})
  endif()
  if(arg_KIND STREQUAL "STATIC")
    target_link_libraries(${target} PUBLIC extras shiftfit common llsq plot recio runtime realpow platform)
  else()
    target_link_libraries(${target} PRIVATE extras shiftfit common llsq plot recio runtime realpow platform)
  endif()
endfunction()
