# Target helpers shared by every subsystem's CMakeLists.txt.
#
#   ostrel_add_library(NAME t SOURCES ... [LIBS ...])
#   ostrel_add_test(NAME t SOURCES ... [LIBS ...] [WINE_ONLY|NATIVE_ONLY] [BUILD_ONLY])
#     BUILD_ONLY builds the test program without registering it, for programs
#     that a wrapper runs (for example with the software key beside them).
#   ostrel_add_softkey_test(NAME t SOURCES ... [LIBS ...])
#   ostrel_add_benchmark(NAME t SOURCES ... [LIBS ...])
#   ostrel_add_fuzzer(NAME t SOURCES ... [LIBS ...] CORPUS dir)

set(OSTREL_WARNING_FLAGS -Wall -Wextra)
if(OSTREL_WERROR)
  list(APPEND OSTREL_WARNING_FLAGS -Werror)
endif()

if(OSTREL_WINDOWS)
  add_compile_definitions(UNICODE _UNICODE NOMINMAX _WIN32_WINNT=0x0A00 WINVER=0x0A00)
endif()

# Everything fuzzer-driven is built in the fuzz configuration only; the unit
# tests and benchmarks are built in every other configuration.
function(_ostrel_common_target_setup target)
  target_compile_options(${target} PRIVATE ${OSTREL_WARNING_FLAGS})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
endfunction()

function(ostrel_add_library)
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_library(${ARG_NAME} STATIC ${ARG_SOURCES})
  _ostrel_common_target_setup(${ARG_NAME})
  if(ARG_LIBS)
    target_link_libraries(${ARG_NAME} PUBLIC ${ARG_LIBS})
  endif()
endfunction()

function(ostrel_add_test)
  cmake_parse_arguments(ARG "WINE_ONLY;NATIVE_ONLY;BUILD_ONLY" "NAME" "SOURCES;LIBS" ${ARGN})
  if(NOT OSTREL_BUILD_TESTS OR OSTREL_FUZZ)
    return()
  endif()
  if(ARG_WINE_ONLY AND NOT OSTREL_WINDOWS)
    return()
  endif()
  if(ARG_NATIVE_ONLY AND NOT OSTREL_NATIVE)
    return()
  endif()
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  _ostrel_common_target_setup(${ARG_NAME})
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_LIBS} GTest::gtest_main GTest::gtest)
  # Windows programs see the build machine's folders through Wine's Z: drive.
  if(OSTREL_WINDOWS)
    set(drive "Z:")
  else()
    set(drive "")
  endif()
  target_compile_definitions(${ARG_NAME} PRIVATE
    OSTREL_SOURCE_DIR="${drive}${PROJECT_SOURCE_DIR}"
    OSTREL_BINARY_DIR="${drive}${CMAKE_BINARY_DIR}")
  if(OSTREL_WINDOWS)
    target_link_libraries(${ARG_NAME} PRIVATE -Wl,--no-undefined)
  endif()
  add_dependencies(ostrel_tests ${ARG_NAME})
  if(NOT ARG_BUILD_ONLY)
    add_test(NAME ${ARG_NAME} COMMAND ${ARG_NAME})
    set_tests_properties(${ARG_NAME} PROPERTIES TIMEOUT 600)
  endif()
endfunction()

# A Windows test program that talks to the software U2F key. With a key
# configured (OSTREL_SOFTU2F_EXE) it runs as <t>_with_key beside a key that
# run_with_softkey.sh starts; without one it is registered as <t> and skips
# the tests that need the key.
function(ostrel_add_softkey_test)
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;LIBS" ${ARGN})
  if(NOT OSTREL_WINDOWS)
    return()
  endif()
  if(NOT OSTREL_SOFTU2F_EXE)
    ostrel_add_test(NAME ${ARG_NAME} WINE_ONLY SOURCES ${ARG_SOURCES} LIBS ${ARG_LIBS})
    return()
  endif()
  ostrel_add_test(NAME ${ARG_NAME} WINE_ONLY BUILD_ONLY SOURCES ${ARG_SOURCES} LIBS ${ARG_LIBS})
  if(TARGET ${ARG_NAME})
    add_test(NAME ${ARG_NAME}_with_key
      COMMAND ${PROJECT_SOURCE_DIR}/tools/softu2f/run_with_softkey.sh ${OSTREL_SOFTU2F_EXE}
              ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:${ARG_NAME}>)
    set_tests_properties(${ARG_NAME}_with_key PROPERTIES TIMEOUT 300)
  endif()
endfunction()

function(ostrel_add_benchmark)
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;LIBS" ${ARGN})
  if(NOT OSTREL_BUILD_TESTS OR OSTREL_FUZZ OR NOT OSTREL_NATIVE OR NOT TARGET benchmark::benchmark)
    return()
  endif()
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  _ostrel_common_target_setup(${ARG_NAME})
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_LIBS} benchmark::benchmark)
  target_compile_definitions(${ARG_NAME} PRIVATE
    OSTREL_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    OSTREL_BINARY_DIR="${CMAKE_BINARY_DIR}")
  add_dependencies(ostrel_benchmarks ${ARG_NAME})
endfunction()

function(ostrel_add_fuzzer)
  cmake_parse_arguments(ARG "" "NAME;CORPUS" "SOURCES;LIBS" ${ARGN})
  if(NOT OSTREL_FUZZ)
    return()
  endif()
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  _ostrel_common_target_setup(${ARG_NAME})
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_LIBS})
  target_link_options(${ARG_NAME} PRIVATE -fsanitize=fuzzer)
  set(seeds ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_CORPUS})
  set(work ${CMAKE_BINARY_DIR}/fuzz-corpus/${ARG_NAME})
  # The fuzzer writes new inputs into its first corpus folder, so it gets a
  # scratch folder first and the committed seeds second.
  add_test(NAME ${ARG_NAME}
    COMMAND ${PROJECT_SOURCE_DIR}/cmake/run-fuzzer.sh $<TARGET_FILE:${ARG_NAME}>
            ${OSTREL_FUZZ_SECONDS} ${work} ${seeds})
  set_tests_properties(${ARG_NAME} PROPERTIES TIMEOUT 600)
  add_dependencies(ostrel_fuzzers ${ARG_NAME})
endfunction()

add_custom_target(ostrel_tests)
add_custom_target(ostrel_benchmarks)
add_custom_target(ostrel_fuzzers)
