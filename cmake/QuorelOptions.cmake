# Compiler and build options shared by every target of the tree.

if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
  set(CMAKE_BUILD_TYPE RelWithDebInfo CACHE STRING "Build type" FORCE)
endif()

set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_C_STANDARD 11)
set(CMAKE_C_STANDARD_REQUIRED ON)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)

option(QUOREL_BUILD_TESTS "Build the tests" ON)
option(QUOREL_BUILD_BENCHMARKS "Build the benchmarks" ON)
set(QUOREL_SANITIZE "" CACHE STRING "Sanitizers to build with: address,undefined or thread")
option(QUOREL_WERROR "Treat warnings as errors" OFF)
option(QUOREL_FUZZ "Build the libFuzzer targets of tests/fuzz (clang only; use with QUOREL_SANITIZE=address,undefined)" OFF)

# ccache, made to hit across clones in different folders: paths are rewritten relative to the
# source root, the working directory is not hashed and debug information carries no folder.
# The rewriting only applies to a build folder inside the source tree: for one outside it ccache would
# turn source paths into "../.." paths that the prefix maps no longer recognise.
find_program(QUOREL_CCACHE ccache)
if(QUOREL_CCACHE)
  cmake_path(IS_PREFIX CMAKE_SOURCE_DIR "${CMAKE_BINARY_DIR}" NORMALIZE _build_inside_source)
  if(_build_inside_source)
    set(_ccache_env "CCACHE_BASEDIR=${CMAKE_SOURCE_DIR}" CCACHE_NOHASHDIR=true)
  else()
    set(_ccache_env)
  endif()
  set(_launcher "${CMAKE_COMMAND}" -E env ${_ccache_env} CCACHE_SLOPPINESS=pch_defines,time_macros
      "${QUOREL_CCACHE}")
  set(CMAKE_C_COMPILER_LAUNCHER ${_launcher})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${_launcher})
endif()

# Every path the objects record is relative to the build folder: the build folder itself is ".", the
# sources are reached from it (".." for the usual build/ inside the checkout), as ccache's rewriting of
# the source paths gives them too. So an object is the same from any clone, and gdb run from the build
# folder (or an address symbolised from there) finds the sources, the generated ones included. The
# build folder's map comes last so that it wins for the build folder inside the source tree.
file(RELATIVE_PATH _quorel_source_from_build "${CMAKE_BINARY_DIR}" "${CMAKE_SOURCE_DIR}")
string(REGEX REPLACE "/$" "" _quorel_source_from_build "${_quorel_source_from_build}")
if(_quorel_source_from_build STREQUAL "")
  set(_quorel_source_from_build ".")
endif()
add_compile_options(
  -Wall -Wextra
  -ffp-contract=off
  -march=x86-64-v2
  "-ffile-prefix-map=${CMAKE_SOURCE_DIR}=${_quorel_source_from_build}"
  "-ffile-prefix-map=${CMAKE_BINARY_DIR}=.")
# The debug information of an object stays in a .dwo file beside it, which every program linking the
# object shares: a program carries only the line tables and the references to the .dwo files, not a
# copy of the debug information of every library it links (a test program links most of the bridge).
# gdb reads the .dwo files where the objects record them, relative to the build folder. A sanitizer
# build keeps the debug information whole in its objects and programs: g++'s sanitizer run time
# symbolises with a reader that does not follow split units, and would print no file and line.
# What stays in the objects and programs is compressed, the .dwo files too.
# With split debug information g++ also writes name indexes (.debug_gnu_pubnames/pubtypes) into every
# object; linked, they made up a sixth of the build folder. The linker drops them.
if(NOT QUOREL_SANITIZE)
  add_compile_options($<$<COMPILE_LANGUAGE:C,CXX>:-gsplit-dwarf>)
  add_link_options("LINKER:-T,${CMAKE_CURRENT_LIST_DIR}/no-name-index.ld")
endif()
add_compile_options(-gz)
add_link_options(-gz)
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  # A std::array deduced from several hundred initialisers (the tables of SDK bindings) is checked
  # with a fold expression of that many terms, past clang's default nesting limit of 256.
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-fbracket-depth=2048>)
endif()
if(QUOREL_WERROR)
  add_compile_options(-Werror)
endif()

if(QUOREL_SANITIZE)
  string(REPLACE "," ";" _sanitizers "${QUOREL_SANITIZE}")
  foreach(_s IN LISTS _sanitizers)
    if(NOT _s MATCHES "^(address|undefined|thread|leak)$")
      message(FATAL_ERROR "QUOREL_SANITIZE: unknown sanitizer '${_s}' (use address,undefined or thread)")
    endif()
  endforeach()
  if("thread" IN_LIST _sanitizers AND "address" IN_LIST _sanitizers)
    message(FATAL_ERROR "QUOREL_SANITIZE: thread cannot be combined with address")
  endif()
  add_compile_options("-fsanitize=${QUOREL_SANITIZE}" -fno-omit-frame-pointer -fno-sanitize-recover=all)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # g++'s flow analysis runs over the instrumented code and reports members of the standard library's
    # own types (std::regex's states, std::function) as maybe uninitialised, which they are not.
    add_compile_options(-Wno-maybe-uninitialized)
  endif()
  add_link_options("-fsanitize=${QUOREL_SANITIZE}")
  if("thread" IN_LIST _sanitizers AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # g++ links the thread checker's run time ahead of the C library, so a shared library's atexit
    # binds to the checker's, which forgets the library and runs the handler at the program's exit,
    # after the library was unloaded. The C library's own small hidden stubs (libc_nonshared.a, which
    # every other build links) tie the handlers to the library again, so they run when it is unloaded.
    add_link_options(
      "$<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,SHARED_LIBRARY>:LINKER:--whole-archive,-l:libc_nonshared.a,--no-whole-archive>")
  endif()
endif()

if(QUOREL_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "QUOREL_FUZZ needs clang (CC=clang CXX=clang++), not ${CMAKE_CXX_COMPILER_ID}")
  endif()
  # Coverage feedback from every library the targets reach, not only from the targets' own sources.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

find_package(Threads REQUIRED)
