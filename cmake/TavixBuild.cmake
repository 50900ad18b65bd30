# Build-wide switches and helpers shared by every part of the tree.
include_guard(GLOBAL)

option(TAVIX_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(TAVIX_TSAN "Build with ThreadSanitizer" OFF)
option(TAVIX_BENCH "Build the benchmarks" OFF)
option(TAVIX_TESTS "Build the tests" ON)
option(TAVIX_WERROR "Treat compiler warnings as errors (the CI build)" OFF)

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

if(TAVIX_SANITIZE AND TAVIX_TSAN)
  message(FATAL_ERROR "TAVIX_SANITIZE and TAVIX_TSAN exclude each other")
endif()
# Sanitizer builds are for the tests: light optimisation and line tables only keep
# them quick to build (./build.sh test must stay short on a 2-core machine).
if(TAVIX_SANITIZE OR TAVIX_TSAN)
  set(CMAKE_CXX_FLAGS_RELWITHDEBINFO "-O1 -g1 -DNDEBUG")
  set(CMAKE_C_FLAGS_RELWITHDEBINFO "-O1 -g1 -DNDEBUG")
endif()
if(TAVIX_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
endif()
if(TAVIX_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# Environment every test runs with: no proxy for loopback, sanitizers fail on any report.
set(TAVIX_TEST_ENV
  "NO_PROXY=127.0.0.1,localhost,::1"
  "no_proxy=127.0.0.1,localhost,::1"
  "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:halt_on_error=1:exitcode=99"
  "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"
  "TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:exitcode=66")

# Target that builds every test meant for the ThreadSanitizer build.
if(NOT TARGET tsan_tests)
  add_custom_target(tsan_tests)
endif()

# tavix_add_gtest(NAME SOURCES a.cpp ... LIBS lib ... [LOCK resource] [LABELS l ...]
#                 [TIMEOUT s] [TSAN])
# One GoogleTest program, its cases registered with ctest one by one. With TSAN
# it is also built and run in the ThreadSanitizer build (./build.sh test does both);
# that build holds only such programs.
function(tavix_add_gtest name)
  cmake_parse_arguments(T "TSAN" "LOCK;TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT TAVIX_TESTS)
    return()
  endif()
  find_package(GTest REQUIRED)
  # A program holds one copy of a library: the internal object library replaces
  # the shared one (two copies would mean two registries, two configurations).
  foreach(lib tavixnet tavixdb tavixcanvas)
    if("${lib}_internal" IN_LIST T_LIBS OR "Tavix::${lib}_internal" IN_LIST T_LIBS)
      list(REMOVE_ITEM T_LIBS ${lib} Tavix::${lib})
    endif()
  endforeach()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  # Test code itself is not worth optimising; the libraries it calls keep their flags.
  target_compile_options(${name} PRIVATE -O0)
  if(TAVIX_TSAN AND NOT T_TSAN)
    # Defined so that callers can still configure it; never built or run here.
    set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL ON)
    return()
  endif()
  set(props ENVIRONMENT "${TAVIX_TEST_ENV}")
  if(T_LOCK)
    list(APPEND props RESOURCE_LOCK ${T_LOCK})
  endif()
  if(T_LABELS)
    list(APPEND props LABELS "${T_LABELS}")
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  list(APPEND props TIMEOUT ${T_TIMEOUT})
  include(GoogleTest)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
  if(T_TSAN)
    add_dependencies(tsan_tests ${name})
  endif()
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

# Links the warning flags into every compiled target of the tree, so a target
# added anywhere gets them without asking.
function(tavix_link_warnings_everywhere)
  tavix_collect_targets(targets ${PROJECT_SOURCE_DIR})
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
      # Private to the target, whichever signature its own target_link_libraries used.
      set_property(TARGET ${target} APPEND PROPERTY LINK_LIBRARIES $<BUILD_INTERFACE:tavix_warnings>)
    endif()
  endforeach()
endfunction()
include(TavixFuzz)
