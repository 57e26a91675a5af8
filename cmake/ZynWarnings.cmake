# Warnings in the project's own code. They become errors only where the
# project asks for it (ZYN_WERROR, on in scripts/test and CI): a user's build
# with another compiler or build type must not stop on a new warning that an
# optimiser reports in an inlined path.
option(ZYN_WERROR "Treat warnings in the project's own code as errors" OFF)

function(zyn_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  # GCC 12 at -O3 (Release) reports -Wrestrict overlaps that cannot happen in
  # libstdc++'s inlined string operations ("x" + std::to_string(n), string
  # inserts); where they fire moves with what a unity batch inlines, so no
  # site fix holds. GCC 13 no longer reports them.
  target_compile_options(${target} PRIVATE
    $<$<AND:$<CXX_COMPILER_ID:GNU>,$<VERSION_LESS:$<CXX_COMPILER_VERSION>,13>,$<CONFIG:Release>>:-Wno-restrict>)
  if(ZYN_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# A shared library from the sources in `dir`; while it has none yet, an
# interface target carries its headers and dependencies.
function(zyn_library name dir include_dir)
  file(GLOB sources CONFIGURE_DEPENDS ${dir}/*.cpp)
  if(sources)
    add_library(${name} SHARED ${sources})
    target_include_directories(${name} PUBLIC ${include_dir})
    target_link_libraries(${name} PUBLIC ${ARGN})
    zyn_warnings(${name})
    zyn_unity(${name})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${include_dir})
    target_link_libraries(${name} INTERFACE ${ARGN})
  endif()
endfunction()

# Unity (jumbo) builds: the sources of a target are compiled in batches, so
# the large shared headers (the server object, GoogleTest) are parsed and their
# templates instantiated once per batch instead of once per file. This is most
# of the compile time of a fresh build. A batch of 8 keeps two cores busy on a
# target and a one-file change recompiles only its batch.
#
# Files of one target share a batch, so no two of them may define the same
# name at namespace scope (in an anonymous namespace or `static` alike), and a
# .cpp file holds no `using namespace` or macro that outlives it. Which files
# meet in a batch shifts whenever a file is added, so the names are kept
# apart across the whole target: ZYN_UNITY_BATCH_SIZE=0 compiles each target
# as one batch and shows every clash at once.
option(ZYN_UNITY "Compile the project's large targets in unity batches" ON)
set(ZYN_UNITY_BATCH_SIZE 8 CACHE STRING "Sources per unity batch (0: a whole target in one batch)")
function(zyn_unity target)
  if(ZYN_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${ZYN_UNITY_BATCH_SIZE})
  endif()
endfunction()
