# Build-wide switches and helpers shared by every part of the tree.
include_guard(GLOBAL)

option(TAVIX_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(TAVIX_TSAN "Build with ThreadSanitizer" OFF)
option(TAVIX_BENCH "Build the benchmarks" OFF)
option(TAVIX_TESTS "Build the tests" ON)
option(TAVIX_WERROR "Treat compiler warnings as errors (the CI build)" OFF)
# Off: a program given SHARDS runs as one test (./build.sh on fewer than four
# processors, where each shard's own start and exit cost more than it spreads).
option(TAVIX_TEST_SHARDS "Run the long GoogleTest programs as several tests (SHARDS)" ON)

find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(CURL REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
pkg_check_modules(CARES REQUIRED IMPORTED_TARGET libcares)

# The warning flags, as a target: every compiled target of the tree links it
# (tavix_link_warnings_everywhere at the end of the top CMakeLists.txt), and
# nothing of it reaches an installed package's users.
add_library(tavix_warnings INTERFACE)
target_compile_options(tavix_warnings INTERFACE -Wall -Wextra -Wno-unused-parameter
                       $<$<BOOL:${TAVIX_WERROR}>:-Werror>)
add_library(Tavix::warnings ALIAS tavix_warnings)

# lld links the many test programs several times faster than the default linker.
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=lld TAVIX_HAVE_LLD)
if(TAVIX_HAVE_LLD)
  add_link_options(-fuse-ld=lld)
endif()

# GCC collects its garbage when its heap has grown to 5 times what the last
# collection kept instead of twice: about 4 % less compile time for about 15 %
# more memory per compile. The code it makes is the same.
add_compile_options($<$<COMPILE_LANG_AND_ID:CXX,GNU>:--param=ggc-min-expand=400>
                    $<$<COMPILE_LANG_AND_ID:C,GNU>:--param=ggc-min-expand=400>)

if(TAVIX_SANITIZE AND TAVIX_TSAN)
  message(FATAL_ERROR "TAVIX_SANITIZE and TAVIX_TSAN exclude each other")
endif()
# Sanitizer builds are for the tests: -Og (the optimisations that cost little to
# compile; about half the compile time of -O1 with the sanitizers' code) and line
# tables only keep them quick to build (./build.sh test must stay short on a
# 2-core machine).
if(TAVIX_SANITIZE OR TAVIX_TSAN)
  set(CMAKE_CXX_FLAGS_RELWITHDEBINFO "-Og -g1 -DNDEBUG")
  set(CMAKE_C_FLAGS_RELWITHDEBINFO "-Og -g1 -DNDEBUG")
endif()
# The sanitizer a program must be built with to use these libraries (the install test).
set(TAVIX_SANITIZER_FLAGS "")
if(TAVIX_SANITIZE)
  set(TAVIX_SANITIZER_FLAGS "-fsanitize=address,undefined")
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
endif()
if(TAVIX_TSAN)
  set(TAVIX_SANITIZER_FLAGS "-fsanitize=thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
# In the sanitizer builds every compile gets -pthread, which at compile time
# only defines _REENTRANT (glibc needs nothing of it): the libraries whose
# pkg-config flags bring it and those without then share one precompiled
# header (GCC refuses a header made with other macros).
# Programs there are compiled as the libraries are (-fPIC, not -fPIE; still
# linked as position-independent executables), so that they share the
# libraries' precompiled headers too.
if(TAVIX_SANITIZE OR TAVIX_TSAN)
  add_compile_options(-pthread)
  set(CMAKE_CXX_COMPILE_OPTIONS_PIE ${CMAKE_CXX_COMPILE_OPTIONS_PIC})
  set(CMAKE_C_COMPILE_OPTIONS_PIE ${CMAKE_C_COMPILE_OPTIONS_PIC})
endif()

# Environment every test runs with: no proxy for loopback, sanitizers fail on any report.
set(TAVIX_TEST_ENV
  "NO_PROXY=127.0.0.1,localhost,::1"
  "no_proxy=127.0.0.1,localhost,::1"
  # intercept_tls_get_addr=0: the leak checker's reading of dynamic TLS blocks
  # (GCC 12 runtime, glibc 2.36) can meet a stale entry of a plug-in program's
  # thread vector and crash at exit, depending on the build folder's path.
  "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:halt_on_error=1:exitcode=99:intercept_tls_get_addr=0"
  "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"
  "TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:exitcode=66")
# netcheck loads plug-ins compiled at run time without sanitizers, which bring
# many libraries with thread-local storage; LeakSanitizer's tracer can crash
# reading the resized thread-local tables at exit. Its leak check then takes its
# roots from everything but thread-local storage.
set(TAVIX_NETCHECK_ENV ${TAVIX_TEST_ENV} "LSAN_OPTIONS=use_tls=0")

# Target that builds every test meant for the ThreadSanitizer build.
if(NOT TARGET tsan_tests)
  add_custom_target(tsan_tests)
endif()

# Flags of GoogleTest code: not optimised, and in the AddressSanitizer build
# without instrumentation of its own (UndefinedBehaviorSanitizer's checks double
# its compile time, AddressSanitizer's add a quarter): the libraries and the
# programs under test keep every check, and the run-time still checks every
# allocation the tests make and leak.
# A precompiled header that does not fit a program is skipped, never an error.
set(TAVIX_GTEST_CODE_FLAGS -O0 -Wno-error=invalid-pch)
if(TAVIX_SANITIZE)
  list(APPEND TAVIX_GTEST_CODE_FLAGS -fno-sanitize=undefined -fno-sanitize=address)
endif()

# GoogleTest and the standard headers nearly every test source includes,
# compiled once per build into a precompiled header that every GoogleTest
# program reuses. The owner is an executable so that its flags (-fPIE, -O0,
# sanitizers) match the tests' own. Headers only some tests use (GoogleMock,
# JSON) stay out: loading a larger header in every program costs more than
# parsing them where they are used. The libraries have none: compiled in
# batches, they parse their headers a few times only.
function(tavix_gtest_pch_target)
  if(TARGET tavix_gtest_pch)
    return()
  endif()
  add_executable(tavix_gtest_pch ${PROJECT_SOURCE_DIR}/cmake/pch/GTestPch.cpp)
  target_link_libraries(tavix_gtest_pch PRIVATE GTest::gtest Threads::Threads)
  target_compile_options(tavix_gtest_pch PRIVATE ${TAVIX_GTEST_CODE_FLAGS})
  target_precompile_headers(tavix_gtest_pch PRIVATE
    <gtest/gtest.h>
    <algorithm> <atomic> <chrono> <condition_variable> <cstdint> <cstdio> <cstdlib> <cstring>
    <filesystem> <fstream> <functional> <map> <memory> <mutex> <optional> <set> <sstream>
    <string> <string_view> <thread> <unordered_map> <utility> <vector>)
endfunction()

# The main of every GoogleTest program (tests/support/src/GTestMain.cpp): output
# unbuffered, and a note on the case still running before the time limit.
function(tavix_gtest_main_target)
  if(TARGET tavix_gtest_main)
    return()
  endif()
  add_library(tavix_gtest_main STATIC ${PROJECT_SOURCE_DIR}/tests/support/src/GTestMain.cpp)
  target_link_libraries(tavix_gtest_main PUBLIC GTest::gtest Threads::Threads)
  target_compile_options(tavix_gtest_main PRIVATE ${TAVIX_GTEST_CODE_FLAGS})
endfunction()

# tavix_unity(target ...): the target's sources are compiled 16 at a time as
# one translation unit (CMake's unity build), so the headers and templates they
# share are parsed and instantiated once per batch instead of once per file:
# about half the processor time of file by file (./build.sh test builds three
# trees and must stay short on a 2-core machine). A batch's sources see what
# each other leaves behind (file-local names, using-declarations and
# -directives, macros, pragmas, functions found at the batch's end): the check
# cmake/check-file-local-names.py has a rule for each of these ways and fails
# when one reaches another source (ARCHITECTURE.md, "How batches are kept
# safe"). It runs in every build of the batches (tavix_check_unity_batches)
# and as the test file_local_names. -DTAVIX_UNITY=OFF compiles file by file,
# which shows a source that leans on what another source of its batch
# included.
# GCC takes the included sources for headers and warns of their
# anonymous-namespace types in named classes, which is right only for a header.
option(TAVIX_UNITY "Compile the targets that ask for it in batches (tavix_unity)" ON)
function(tavix_unity)
  if(NOT TAVIX_UNITY)
    return()
  endif()
  foreach(target ${ARGN})
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE BATCH UNITY_BUILD_BATCH_SIZE 16)
    set_property(GLOBAL APPEND PROPERTY TAVIX_UNITY_TARGETS ${target})
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endforeach()
endfunction()

# tavix_check_unity_batches(): a step of every build (target all) that runs
# cmake/check-file-local-names.py over the batches CMake wrote, again whenever
# a source or header changes, and whenever a CMakeLists.txt or CMake script
# does (what a batch holds, and in which order, is set there: CMake rewrites
# the batch files when it configures again). Only the batches of the targets
# defined now are read (unity-batch-folders.txt): those a removed target left
# in the build tree are not. The build fails when the check does. Without
# Universal Ctags (a build outside ./build.sh) it says so and is left out.
function(tavix_check_unity_batches)
  if(NOT TAVIX_UNITY)
    return()
  endif()
  find_program(TAVIX_CTAGS ctags)
  find_package(Python3 COMPONENTS Interpreter)
  if(NOT TAVIX_CTAGS OR NOT Python3_Interpreter_FOUND)
    message(STATUS "The unity batches' check is left out: it needs universal-ctags and python3")
    return()
  endif()
  get_property(targets GLOBAL PROPERTY TAVIX_UNITY_TARGETS)
  list(REMOVE_DUPLICATES targets)
  set(folders "")
  foreach(target ${targets})
    get_target_property(dir ${target} BINARY_DIR)
    string(APPEND folders "${dir}/CMakeFiles/${target}.dir/Unity\n")
  endforeach()
  set(folder_list ${PROJECT_BINARY_DIR}/unity-batch-folders.txt)
  file(GENERATE OUTPUT ${folder_list} CONTENT "${folders}")
  set(globs)
  foreach(dir TavixCanvas network database plugins Apps tests fuzz bench cmake)
    list(APPEND globs ${PROJECT_SOURCE_DIR}/${dir}/*.cpp ${PROJECT_SOURCE_DIR}/${dir}/*.h
         ${PROJECT_SOURCE_DIR}/${dir}/CMakeLists.txt ${PROJECT_SOURCE_DIR}/${dir}/*.cmake)
  endforeach()
  file(GLOB_RECURSE inputs CONFIGURE_DEPENDS ${globs})
  set(stamp ${PROJECT_BINARY_DIR}/unity-batches-checked.stamp)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/cmake/check-file-local-names.py
            --live ${folder_list} --build ${PROJECT_BINARY_DIR}
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${inputs} ${PROJECT_SOURCE_DIR}/CMakeLists.txt ${folder_list}
            ${PROJECT_SOURCE_DIR}/cmake/check-file-local-names.py
    COMMENT "Checking what the unity batches' sources leave to each other" VERBATIM)
  add_custom_target(tavix_unity_batches_checked ALL DEPENDS ${stamp})
endfunction()

# tavix_desktop_leak_suppressions(target PRIVATE|INTERFACE): in the
# AddressSanitizer build, the leak checker's suppressions of GTK's, GLib's and
# the font libraries' process-long caches are compiled into the target
# (INTERFACE: into each program that links it), so a desktop program started by
# hand from build/bin reports only leaks of ours, as its tests do.
function(tavix_desktop_leak_suppressions target scope)
  if(TAVIX_SANITIZE)
    target_sources(${target} ${scope} ${PROJECT_SOURCE_DIR}/cmake/sanitize/DesktopLeakSuppressions.cpp)
  endif()
endfunction()

# The GoogleTest suites a test source defines, as filter patterns: "Suite.*",
# or "*/Suite.*" for a parameterised suite (its instances carry a prefix).
function(tavix_gtest_suite_patterns out)
  set(patterns)
  foreach(source ${ARGN})
    get_filename_component(path ${source} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    if(NOT path MATCHES "\\.cpp$" OR NOT EXISTS ${path})
      continue()
    endif()
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${path})
    file(STRINGS ${path} lines REGEX "^[ \t]*(TEST|TEST_F|TEST_P|TYPED_TEST)[ \t]*\\([ \t]*[A-Za-z_]")
    foreach(line ${lines})
      string(REGEX REPLACE "^[ \t]*([A-Z_]+)[ \t]*\\([ \t]*([A-Za-z0-9_]+).*" "\\1;\\2" parts "${line}")
      list(GET parts 0 macro)
      list(GET parts 1 suite)
      if(macro STREQUAL "TEST_P")
        list(APPEND patterns "*/${suite}.*")
      else()
        list(APPEND patterns "${suite}.*")
      endif()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES patterns)
  set(${out} ${patterns} PARENT_SCOPE)
endfunction()

# tavix_add_gtest(NAME SOURCES a.cpp ... LIBS lib ... [LOCK resource] [LABELS l ...]
#                 [TIMEOUT s] [TSAN] [UNITY] [PROGRAM program] [SHARDS n] [COST s])
# One GoogleTest program, registered with ctest as one test of that name that
# runs all its cases in one process (GoogleTest's own output names every case
# and, on failure, which one failed: ctest --output-on-failure shows it; a
# program stopped at its time limit has shown its output up to then and named
# the case still running: tavix_gtest_main).
# LOCK: a ctest resource the whole program holds while it runs (fixed ports and
# the like); TIMEOUT: seconds for the whole program (default 300). With TSAN it
# is also built and run in the ThreadSanitizer build (./build.sh test does both);
# that build holds only such programs. UNITY: compiled as a unity build
# (tavix_unity). The program's cases share one process: a case must leave no
# state behind that changes the next one.
# PROGRAM: the sources are compiled into that shared program (created by its
# first test, always a unity build) and the test NAME runs only the suites its
# own sources define, in a process of its own as before. One compile and one
# link serve several tests; the tests of a program must agree on TSAN, and a
# suite belongs to one test only. Settings of the compiled program (definitions,
# dependencies) go to PROGRAM. A check test, PROGRAM.every_case_runs, fails when
# a case of the program falls under none of its tests.
# SHARDS: a long program runs as n tests NAME.0 .. NAME.<n-1>, each a process
# with its share of the cases (GoogleTest's GTEST_TOTAL_SHARDS and
# GTEST_SHARD_INDEX), so that parallel ctest spreads them; one test NAME when
# TAVIX_TEST_SHARDS is off.
# COST: about the seconds the test (each shard) takes, so that a first run, which
# has no times of its own yet, starts the long tests first (ctest's COST).
function(tavix_add_gtest name)
  cmake_parse_arguments(T "TSAN;UNITY" "LOCK;TIMEOUT;PROGRAM;SHARDS;COST" "SOURCES;LIBS;LABELS" ${ARGN})
  # A program run whole (shards off) does the work of all its shards: it gets
  # the time limit and the cost of them all.
  set(whole 1)
  if(NOT TAVIX_TEST_SHARDS)
    if(T_SHARDS GREATER 1)
      set(whole ${T_SHARDS})
    endif()
    set(T_SHARDS 1)
  endif()
  if(NOT TAVIX_TESTS)
    return()
  endif()
  find_package(GTest REQUIRED)
  set(program ${name})
  if(T_PROGRAM)
    set(program ${T_PROGRAM})
  endif()
  if(NOT TARGET ${program})
    add_executable(${program} ${T_SOURCES})
    tavix_gtest_main_target()
    target_link_libraries(${program} PRIVATE GTest::gtest GTest::gmock tavix_gtest_main Threads::Threads)
    target_compile_options(${program} PRIVATE ${TAVIX_GTEST_CODE_FLAGS})
    tavix_gtest_pch_target()
    target_precompile_headers(${program} REUSE_FROM tavix_gtest_pch)
    if(T_UNITY OR T_PROGRAM)
      tavix_unity(${program})
    endif()
    set_property(TARGET ${program} PROPERTY TAVIX_GTEST_TSAN "${T_TSAN}")
    if(TAVIX_TSAN AND NOT T_TSAN)
      # Defined so that callers can still configure it; never built or run here.
      set_target_properties(${program} PROPERTIES EXCLUDE_FROM_ALL ON)
    elseif(T_TSAN)
      add_dependencies(tsan_tests ${program})
    endif()
    if(T_PROGRAM AND NOT (TAVIX_TSAN AND NOT T_TSAN))
      add_test(NAME ${program}.every_case_runs
               COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${program}>
                       "-DFILTERS=$<JOIN:$<TARGET_PROPERTY:${program},TAVIX_GTEST_FILTERS>,:>"
                       -P ${PROJECT_SOURCE_DIR}/cmake/CheckGTestCases.cmake)
      set_tests_properties(${program}.every_case_runs PROPERTIES ENVIRONMENT "${TAVIX_TEST_ENV}" TIMEOUT 60)
    endif()
  else()
    get_target_property(program_tsan ${program} TAVIX_GTEST_TSAN)
    if(NOT "${program_tsan}" STREQUAL "${T_TSAN}")
      message(FATAL_ERROR "tavix_add_gtest(${name}): the tests of ${program} must agree on TSAN")
    endif()
    target_sources(${program} PRIVATE ${T_SOURCES})
  endif()
  target_link_libraries(${program} PRIVATE ${T_LIBS})
  # A program holds one copy of a library: the internal object library replaces
  # the shared one (two copies would mean two registries, two configurations).
  get_target_property(linked ${program} LINK_LIBRARIES)
  foreach(lib tavixnet tavixdb tavixcanvas)
    if("${lib}_internal" IN_LIST linked OR "Tavix::${lib}_internal" IN_LIST linked)
      list(REMOVE_ITEM linked ${lib} Tavix::${lib})
    endif()
  endforeach()
  set_property(TARGET ${program} PROPERTY LINK_LIBRARIES ${linked})
  if(TAVIX_TSAN AND NOT T_TSAN)
    return()
  endif()
  set(command ${program} --gtest_color=no)
  if(T_PROGRAM)
    tavix_gtest_suite_patterns(patterns ${T_SOURCES})
    if(NOT patterns)
      message(FATAL_ERROR "tavix_add_gtest(${name}): no test suite found in its sources")
    endif()
    get_target_property(taken ${program} TAVIX_GTEST_FILTERS)
    foreach(pattern ${patterns})
      if(taken AND pattern IN_LIST taken)
        message(FATAL_ERROR "tavix_add_gtest(${name}): ${pattern} already runs under another test of ${program}")
      endif()
    endforeach()
    set_property(TARGET ${program} APPEND PROPERTY TAVIX_GTEST_FILTERS ${patterns})
    list(JOIN patterns ":" filter)
    list(APPEND command "--gtest_filter=${filter}")
  endif()
  if(NOT T_TIMEOUT OR T_TIMEOUT LESS 300)
    set(T_TIMEOUT 300)
  endif()
  math(EXPR T_TIMEOUT "${T_TIMEOUT} * ${whole}")
  if(T_COST)
    math(EXPR T_COST "${T_COST} * ${whole}")
  endif()
  set(tests ${name})
  if(T_SHARDS GREATER 1)
    set(tests "")
    math(EXPR last "${T_SHARDS} - 1")
    foreach(index RANGE ${last})
      list(APPEND tests ${name}.${index})
    endforeach()
  endif()
  foreach(test ${tests})
    set(env ${TAVIX_TEST_ENV} TAVIX_TEST_TIME_LIMIT=${T_TIMEOUT})
    if(T_SHARDS GREATER 1)
      string(REGEX REPLACE ".*\\." "" index ${test})
      list(APPEND env GTEST_TOTAL_SHARDS=${T_SHARDS} GTEST_SHARD_INDEX=${index})
    endif()
    add_test(NAME ${test} COMMAND ${command})
    set_tests_properties(${test} PROPERTIES ENVIRONMENT "${env}" TIMEOUT ${T_TIMEOUT}
                         WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    if(T_LOCK)
      set_tests_properties(${test} PROPERTIES RESOURCE_LOCK ${T_LOCK})
    endif()
    if(T_LABELS)
      set_tests_properties(${test} PROPERTIES LABELS "${T_LABELS}")
    endif()
    if(T_COST)
      set_tests_properties(${test} PROPERTIES COST ${T_COST})
    endif()
  endforeach()
endfunction()

# tavix_add_bench(bench_NAME SOURCES ... LIBS ...): a benchmark program, built only for
# ./build.sh bench, which runs every bin/bench_* program it finds.
function(tavix_add_bench name)
  if(NOT TAVIX_BENCH)
    return()
  endif()
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark Threads::Threads)
endfunction()

# tavix_hidden_visibility(target ...): only what the public headers mark with the
# library's export macro (TAVIXNET_API, TAVIXDB_API, TAVIXCANVAS_API) leaves it.
function(tavix_hidden_visibility)
  foreach(target ${ARGN})
    set_target_properties(${target} PROPERTIES
      C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  endforeach()
endfunction()

# tavix_collect_targets(out dir): every target defined in dir and below.
function(tavix_collect_targets out dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    tavix_collect_targets(below ${sub})
    list(APPEND targets ${below})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# tavix_compiled_targets(out dir): every target defined in dir and below that
# compiles sources.
function(tavix_compiled_targets out dir)
  tavix_collect_targets(targets ${dir})
  set(compiled)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
      list(APPEND compiled ${target})
    endif()
  endforeach()
  set(${out} ${compiled} PARENT_SCOPE)
endfunction()

# Links the warning flags into every compiled target of the tree, so a target
# added anywhere gets them without asking.
function(tavix_link_warnings_everywhere)
  tavix_compiled_targets(targets ${PROJECT_SOURCE_DIR})
  foreach(target ${targets})
    # Private to the target, whichever signature its own target_link_libraries used.
    set_property(TARGET ${target} APPEND PROPERTY LINK_LIBRARIES $<BUILD_INTERFACE:tavix_warnings>)
  endforeach()
endfunction()

# In the sanitizer builds, every target under the given folders is test code
# (test support libraries, fake servers, fuzz replay drivers, check programs):
# compiled like the GoogleTest code, while the libraries and programs they
# exercise keep every check. The benchmark build keeps their optimisation.
function(tavix_compile_as_test_code)
  if(NOT (TAVIX_SANITIZE OR TAVIX_TSAN))
    return()
  endif()
  foreach(dir ${ARGN})
    if(NOT IS_DIRECTORY ${dir})
      continue()
    endif()
    tavix_compiled_targets(targets ${dir})
    foreach(target ${targets})
      if(NOT target STREQUAL "tavix_gtest_pch")
        target_compile_options(${target} PRIVATE ${TAVIX_GTEST_CODE_FLAGS})
      endif()
    endforeach()
  endforeach()
endfunction()
# The standard headers most sources include, compiled once per build into a
# precompiled header: about a second of each compile of the sanitizer builds
# goes to parsing them, but building one costs about four and loading it a
# third, so a header pays for itself only where many compiles share its flags.
# Those of the libraries with hidden visibility (the shared libraries and the
# plug-ins), those of the other libraries and programs (the desktop programs'
# own), and those of the test code outside GoogleTest (test support, fixtures
# and peers, fuzz replay drivers) each have one.
set(TAVIX_STD_PCH_HEADERS
  <algorithm> <array> <atomic> <chrono> <cmath> <condition_variable> <cstddef> <cstdint> <cstdio>
  <cstdlib> <cstring> <deque> <filesystem> <fstream> <functional> <map> <memory> <mutex> <optional>
  <set> <sstream> <string> <string_view> <thread> <unordered_map> <unordered_set> <utility> <vector>)

# tavix_std_pch_owner(out test hidden): the target owning the header of that
# set of flags, created on first use.
function(tavix_std_pch_owner out test hidden)
  set(owner tavix_std_pch)
  foreach(flag test hidden)
    if(${flag})
      string(APPEND owner _${flag})
    endif()
  endforeach()
  if(NOT TARGET ${owner})
    add_library(${owner} OBJECT EXCLUDE_FROM_ALL ${PROJECT_SOURCE_DIR}/cmake/pch/StdPch.cpp)
    if(hidden)
      tavix_hidden_visibility(${owner})
    endif()
    if(test)
      target_compile_options(${owner} PRIVATE ${TAVIX_GTEST_CODE_FLAGS})
    endif()
    target_precompile_headers(${owner} PRIVATE ${TAVIX_STD_PCH_HEADERS})
    set_property(TARGET ${owner} APPEND PROPERTY LINK_LIBRARIES $<BUILD_INTERFACE:tavix_warnings>)
  endif()
  set(${out} ${owner} PARENT_SCOPE)
endfunction()

# In the sanitizer builds, the targets of the tree that fit one of those sets
# of flags and have no precompiled header of their own reuse the standard one.
# The optimised tree (what users build) has none: there each source is compiled
# with only the headers it includes, so a missing include still fails; and
# headers put ahead of a source's own includes change its translation unit and
# with it the code GCC makes (seen: hundreds of functions of the libraries).
# Only the plug-ins have one there, of the header each of them includes first
# (plugins/CMakeLists.txt), which leaves their code as it was.
function(tavix_precompile_std_headers)
  if(NOT (TAVIX_SANITIZE OR TAVIX_TSAN))
    return()
  endif()
  tavix_compiled_targets(targets ${PROJECT_SOURCE_DIR})
  foreach(target ${targets})
    if(target MATCHES "^tavix_(std|gtest)_pch")
      continue()
    endif()
    get_target_property(own ${target} PRECOMPILE_HEADERS)
    get_target_property(reused ${target} PRECOMPILE_HEADERS_REUSE_FROM)
    get_target_property(sources ${target} SOURCES)
    list(FILTER sources INCLUDE REGEX "\\.cpp$")
    if(own OR reused OR NOT sources)
      continue()
    endif()
    get_target_property(pic ${target} POSITION_INDEPENDENT_CODE)
    get_target_property(standard ${target} CXX_STANDARD)
    get_target_property(visibility ${target} CXX_VISIBILITY_PRESET)
    get_target_property(inlines ${target} VISIBILITY_INLINES_HIDDEN)
    get_target_property(options ${target} COMPILE_OPTIONS)
    if(NOT pic OR (standard AND NOT standard EQUAL CMAKE_CXX_STANDARD))
      continue()
    endif()
    set(test OFF)
    if(options AND "-O0" IN_LIST options)
      set(test ON)
    endif()
    set(hidden OFF)
    if(visibility STREQUAL "hidden" AND inlines)
      set(hidden ON)
    elseif(visibility OR inlines)
      continue()
    endif()
    if(hidden AND test)
      continue()
    endif()
    tavix_std_pch_owner(owner ${test} ${hidden})
    target_precompile_headers(${target} REUSE_FROM ${owner})
    # A header whose flags still differ is skipped (and named), never an error.
    target_compile_options(${target} PRIVATE -Wno-error=invalid-pch)
  endforeach()
  # The leak suppressions include no header: loading a precompiled one would
  # cost more than compiling them (seen from the folder of every target, as
  # they are compiled into the programs that link a target that holds them).
  set_source_files_properties(${PROJECT_SOURCE_DIR}/cmake/sanitize/DesktopLeakSuppressions.cpp
                              TARGET_DIRECTORY ${targets} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
endfunction()
include(TavixFuzz)
