# kes_library(NAME DEPS...): a static library of every .cpp in the current folder
# and its subfolders; the repository root is the include root ("platform/Text.h").
function(kes_library name)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARGN})
endfunction()

# kes_test(NAME DEPS...): one GoogleTest program of every .cpp in the current
# folder, registered case by case with ctest.
function(kes_test name)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${ARGN} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    KES_SOURCE_DIR="${CMAKE_SOURCE_DIR}" KES_BINARY_DIR="${CMAKE_BINARY_DIR}")
  # KESCORE_CLOSE_WAIT_MS: a close in a test need not pause a second.
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "KES_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
               ENVIRONMENT_MODIFICATION "KESCORE_CLOSE_WAIT_MS=set:0")
endfunction()

# kes_bench(NAME DEPS...): a Google Benchmark program of every .cpp in the
# current folder. Benchmarks are run by hand, never by ctest.
function(kes_bench name)
  find_package(benchmark REQUIRED)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${ARGN} benchmark::benchmark benchmark::benchmark_main)
endfunction()
