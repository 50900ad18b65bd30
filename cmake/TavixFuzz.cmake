# libFuzzer harnesses (fuzz/). Two ways to build the same harness source:
#   TAVIX_FUZZ=ON (clang, ./build.sh fuzz): every target is compiled with coverage
#     for libFuzzer and the harness is linked with -fsanitize=fuzzer;
#   the normal build: the harness is linked with a small driver that replays its
#     seeds and saved crash inputs once, registered as a ctest test.
include_guard(GLOBAL)

option(TAVIX_FUZZ "Build the libFuzzer harnesses with clang (./build.sh fuzz)" OFF)

# The harnesses' shared header and the replay driver.
get_filename_component(TAVIX_FUZZ_COMMON_DIR ${CMAKE_CURRENT_LIST_DIR}/../fuzz/common ABSOLUTE)
# One line per harness for ./build.sh fuzz: name, program, seed folder, crash folder, dictionary.
set(TAVIX_FUZZ_MANIFEST ${CMAKE_BINARY_DIR}/fuzz-harnesses.txt)

if(TAVIX_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "TAVIX_FUZZ needs clang (CMAKE_CXX_COMPILER=clang++)")
  endif()
  if(TAVIX_SANITIZE OR TAVIX_TSAN)
    message(FATAL_ERROR "TAVIX_FUZZ brings its own sanitizers; leave TAVIX_SANITIZE and TAVIX_TSAN off")
  endif()
  # Assertions stay on: a failed one is a finding.
  set(CMAKE_CXX_FLAGS_RELWITHDEBINFO "-O1 -g")
  set(CMAKE_C_FLAGS_RELWITHDEBINFO "-O1 -g")
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
  add_custom_target(fuzzers)
  file(WRITE ${TAVIX_FUZZ_MANIFEST} "")
endif()

# tavix_add_fuzzer(NAME SOURCES a.cpp ... LIBS lib ... CORPUS dir [CRASHES dir]
#                  [DICT file] [INCLUDES dir ...] [DEFINES NAME=VALUE ...])
# One harness defining LLVMFuzzerTestOneInput. CORPUS holds its seeds; CRASHES
# (default: the folder "crashes" beside CORPUS) the inputs that once failed;
# DICT (default: NAME.dict beside CORPUS, when present) a libFuzzer dictionary.
# Relative paths are taken from the calling CMakeLists.txt's folder.
function(tavix_add_fuzzer name)
  cmake_parse_arguments(F "" "CORPUS;CRASHES;DICT" "SOURCES;LIBS;INCLUDES;DEFINES" ${ARGN})
  if(NOT F_SOURCES OR NOT F_CORPUS)
    message(FATAL_ERROR "tavix_add_fuzzer(${name}): SOURCES and CORPUS are required")
  endif()
  get_filename_component(corpus ${F_CORPUS} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  get_filename_component(home ${corpus} DIRECTORY)
  if(F_CRASHES)
    get_filename_component(crashes ${F_CRASHES} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  else()
    set(crashes ${home}/crashes)
  endif()
  if(F_DICT)
    get_filename_component(dict ${F_DICT} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  elseif(EXISTS ${home}/${name}.dict)
    set(dict ${home}/${name}.dict)
  else()
    set(dict "")
  endif()

  if(TAVIX_FUZZ)
    add_executable(fuzz_${name} ${F_SOURCES})
    target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
    set(target fuzz_${name})
    add_dependencies(fuzzers ${target})
    file(APPEND ${TAVIX_FUZZ_MANIFEST}
         "${name}\t${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${target}\t${corpus}\t${crashes}\t${dict}\n")
  elseif(TAVIX_TESTS AND NOT TAVIX_TSAN)
    # The replay driver is compiled once for every harness.
    if(NOT TARGET tavix_fuzz_replay_main)
      add_library(tavix_fuzz_replay_main OBJECT ${TAVIX_FUZZ_COMMON_DIR}/ReplayMain.cpp)
      target_include_directories(tavix_fuzz_replay_main PRIVATE ${TAVIX_FUZZ_COMMON_DIR})
    endif()
    add_executable(fuzz_${name}_replay ${F_SOURCES} $<TARGET_OBJECTS:tavix_fuzz_replay_main>)
    set(target fuzz_${name}_replay)
    add_test(NAME fuzz.${name} COMMAND ${target} ${corpus} ${crashes})
    set_tests_properties(fuzz.${name} PROPERTIES
      ENVIRONMENT "${TAVIX_TEST_ENV}" LABELS fuzz TIMEOUT 120)
  else()
    return()
  endif()
  target_link_libraries(${target} PRIVATE ${F_LIBS})
  target_include_directories(${target} PRIVATE ${TAVIX_FUZZ_COMMON_DIR} ${F_INCLUDES})
  target_compile_definitions(${target} PRIVATE ${F_DEFINES})
endfunction()
