# The program's routines -- the main unit mesfit/mesfit.cpp and the solver
# llsq/llsq.cpp, with the program's reporters (mesfit/warnings.cpp,
# mesfit/summary.cpp, mesfit/figure.cpp, mesfit/outfile.cpp and the pauses'
# policy, mesfit/pauses.cpp) when asked -- built as one target. Both builds
# of the routines (for machines that trap floating-point faults and for
# flag polling) are instantiations of the same templates in these units;
# the start-up chooses one. Every build of them (the programs, the tests'
# library, the fuzz targets) comes from here, so they all get the same
# macros and the same code generation.
#
#   add_mesfit_routines(<target> KIND OBJECT|STATIC [WARNINGS]
#                       [DEFINITIONS <macro>...])
#
# WARNINGS adds the reporters; DEFINITIONS adds macros of its own
# (MESFIT_NPAR=0).
function(add_mesfit_routines target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "WARNINGS" "KIND" "DEFINITIONS")
  set(sources ${PROJECT_SOURCE_DIR}/mesfit/mesfit.cpp ${PROJECT_SOURCE_DIR}/llsq/llsq.cpp)
  # A fault is reported at the statement whose marker was passed last, so
  # each statement's arithmetic must stay between its own marker and the
  # next. The markers are volatile asm, which the RTL scheduler never moves
  # anything across; but out of SSA, temporary expression replacement puts a
  # value used once into the statement that uses it (the square t * t of one
  # line was computed in the next), and sinking moves a computation down
  # towards its use. Where the unit traps, the report then named a later
  # line than where it polls the flags (there a marker ends a basic block),
  # so one fault gave different reports on x86-64 and on aarch64. (Source
  # properties belong to the folder that builds the target; clang, for the
  # fuzz targets, has neither pass.)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    set_source_files_properties(${sources} PROPERTIES COMPILE_OPTIONS "-fno-tree-ter;-fno-tree-sink")
  endif()
  if(arg_WARNINGS)
    list(APPEND sources ${PROJECT_SOURCE_DIR}/mesfit/warnings.cpp ${PROJECT_SOURCE_DIR}/mesfit/summary.cpp
                        ${PROJECT_SOURCE_DIR}/mesfit/statistics.cpp
                        ${PROJECT_SOURCE_DIR}/mesfit/figure.cpp ${PROJECT_SOURCE_DIR}/mesfit/outfile.cpp
                        ${PROJECT_SOURCE_DIR}/mesfit/pauses.cpp)
  endif()
  add_library(${target} ${arg_KIND} ${sources})
  if(arg_DEFINITIONS)
    target_compile_definitions(${target} PRIVATE ${arg_DEFINITIONS})
  endif()
  if(arg_KIND STREQUAL "STATIC")
    target_link_libraries(${target} PUBLIC recio boost_math)
  else()
    target_link_libraries(${target} PRIVATE recio boost_math)
  endif()
endfunction()
