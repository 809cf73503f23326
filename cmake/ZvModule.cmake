# One static library per folder under src/: zv_library(<folder> [DEPS targets...] [EXCLUDE files...])
# collects every .cpp below src/<folder>, except those named in EXCLUDE and those of a subfolder
# with a CMakeLists.txt of its own (a library of its own, e.g. gfx/wgpu). The target is zv_<folder>
# with "/" turned into "_" (zv_gfx_wgpu).
# With ZV_UNITY, its files are compiled in batches of ZV_UNITY_LIBRARY_BATCH: names that files define
# at namespace scope, in unnamed namespaces too, must differ within a folder.
function(zv_collect_sources out root)
  file(GLOB_RECURSE _srcs CONFIGURE_DEPENDS "${root}/*.cpp")
  file(GLOB_RECURSE _nested CONFIGURE_DEPENDS "${root}/*/CMakeLists.txt")
  foreach(_lists IN LISTS _nested)
    get_filename_component(_sub "${_lists}" DIRECTORY)
    list(FILTER _srcs EXCLUDE REGEX "^${_sub}/")
  endforeach()
  set(${out} ${_srcs} PARENT_SCOPE)
endfunction()

function(zv_library folder)
  cmake_parse_arguments(ZV "" "" "DEPS;EXCLUDE" ${ARGN})
  string(REPLACE "/" "_" _name "${folder}")
  zv_collect_sources(_srcs "${CMAKE_SOURCE_DIR}/src/${folder}")
  foreach(_ex IN LISTS ZV_EXCLUDE)
    list(REMOVE_ITEM _srcs "${CMAKE_SOURCE_DIR}/src/${folder}/${_ex}")
  endforeach()
  if(NOT _srcs)
    # Headers only so far.
    add_library(zv_${_name} INTERFACE)
    target_include_directories(zv_${_name} INTERFACE "${CMAKE_SOURCE_DIR}/src")
    target_link_libraries(zv_${_name} INTERFACE ${ZV_DEPS} Threads::Threads)
    return()
  endif()
  add_library(zv_${_name} STATIC ${_srcs})
  target_include_directories(zv_${_name} PUBLIC "${CMAKE_SOURCE_DIR}/src")
  target_compile_options(zv_${_name} PRIVATE ${ZV_WARNINGS})
  target_link_libraries(zv_${_name} PUBLIC ${ZV_DEPS} Threads::Threads)
  if(ZV_UNITY)
    set_target_properties(zv_${_name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${ZV_UNITY_LIBRARY_BATCH})
  endif()
endfunction()

# One test program per folder under tests/: zv_tests(<folder> [DEPS targets...] [GPU_TESTS filter])
# collects every .cpp below tests/<folder> (but not of a subfolder with its own CMakeLists.txt)
# into test_<folder> ("/" turned into "_") and registers its cases with CTest.
# GPU_TESTS names (as a gtest filter of whole suites, `*Suite.*`) the cases that start the software GPU
# driver. In sanitizer builds they run without the leak check at exit: the checker stops every
# thread of the process to scan it and, now and then, crashes on the driver's rasterizer threads,
# failing a test that passed. AddressSanitizer and UBSan still watch those cases. SLOW_SUITES names
# (the same way) other suites that take seconds: like the GPU ones, they start before the rest.
# Each case carries one label, its folder's name: the discovered cases get their properties as
# one flat list, and a second label (a ";" inside the value) would shift every property after it.
# With ZV_PRECOMPILE, every test program precompiles the headers nearly all its files include (the
# test framework and the standard library), plus the folder's own PCH list. It pays when each file is
# compiled alone (ZV_UNITY=OFF); with the unity builds loading the header costs more than it saves.
# With ZV_UNITY, a test program's files are compiled in batches of ZV_UNITY_TEST_BATCH: names that
# files define at namespace scope (helpers, fixtures, `struct Case`) must differ within a folder, and
# gtest's namespace is written `::testing` because folders have `testing` namespaces of their own.
set(ZV_TEST_PCH <gtest/gtest.h> <gmock/gmock.h> <algorithm> <chrono> <cstdint> <filesystem> <functional>
    <map> <memory> <optional> <string> <string_view> <thread> <utility> <vector>)

# In an optimised build the test programs' own files are compiled without optimisation (-O0): the
# code they test is in the libraries, which keep the build's optimisation, and the test files, nearly
# all set-up and assertions, then compile in about half the time (-O1 took two thirds; the last -O on
# the command line wins). Empty: the build's.
if(CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$")
  set(ZV_TEST_OPTIMIZE -O0 CACHE STRING "Optimisation of the test programs' own files")
else()
  set(ZV_TEST_OPTIMIZE "" CACHE STRING "Optimisation of the test programs' own files")
endif()

# One CTest test per gtest case gives each case a process of its own; one per suite runs a suite's
# cases in one process, which is the default: most cases take a few milliseconds, and starting a test
# program takes longer than that (about half a second in the sanitizer build, whose programs are
# hundreds of megabytes), so a process per case spent most of a test run starting programs. A
# failure still names its case, in the suite's output.
option(ZV_TESTS_PER_SUITE "Register one CTest test per gtest suite instead of one per case" ON)

# zv_suite_tests(<target> LABEL label [GPU_FILTER filter] [SLOW_FILTER filter]): registers <target>'s
# suites when CTest starts, listing them anew whenever the program was rebuilt
# (cmake/GTestSuites.cmake). The suites GPU_FILTER names run without the leak check at exit in a
# sanitizer build; they and those SLOW_FILTER names start before the others, in every build.
function(zv_suite_tests target)
  cmake_parse_arguments(ZV "" "LABEL;GPU_FILTER;SLOW_FILTER" "" ${ARGN})
  set(_list "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake")
  set(_include "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites_include.cmake")
  # Outside a sanitizer build the GPU suites keep the leak check (there is none) but still start
  # first with the slow ones: they take seconds each, as in the sanitizer build.
  if(NOT ZV_SANITIZE AND ZV_GPU_FILTER)
    if(ZV_SLOW_FILTER)
      set(ZV_SLOW_FILTER "${ZV_SLOW_FILTER}:${ZV_GPU_FILTER}")
    else()
      set(ZV_SLOW_FILTER "${ZV_GPU_FILTER}")
    endif()
    set(ZV_GPU_FILTER "")
  endif()
  file(GENERATE OUTPUT "${_include}" CONTENT
"if(EXISTS [==[$<TARGET_FILE:${target}>]==])
  if(NOT EXISTS [==[${_list}]==] OR
     NOT [==[${_list}]==] IS_NEWER_THAN [==[$<TARGET_FILE:${target}>]==] OR
     NOT [==[${_list}]==] IS_NEWER_THAN \"\${CMAKE_CURRENT_LIST_FILE}\" OR
     NOT [==[${_list}]==] IS_NEWER_THAN [==[${CMAKE_SOURCE_DIR}/cmake/GTestSuites.cmake]==])
    include([==[${CMAKE_SOURCE_DIR}/cmake/GTestSuites.cmake]==])
    zv_write_suite_tests(EXECUTABLE [==[$<TARGET_FILE:${target}>]==] WORKING_DIR [==[${CMAKE_CURRENT_BINARY_DIR}]==]
      OUTPUT [==[${_list}]==] LABEL [==[${ZV_LABEL}]==] GPU_FILTER [==[${ZV_GPU_FILTER}]==]
      SLOW_FILTER [==[${ZV_SLOW_FILTER}]==])
  endif()
  include([==[${_list}]==])
else()
  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${_include}")
endfunction()

function(zv_tests folder)
  cmake_parse_arguments(ZV "" "GPU_TESTS;SLOW_SUITES" "DEPS;PCH" ${ARGN})
  string(REPLACE "/" "_" _name "${folder}")
  zv_collect_sources(_srcs "${CMAKE_SOURCE_DIR}/tests/${folder}")
  if(NOT _srcs)
    return()
  endif()
  set(_target test_${_name})
  add_executable(${_target} ${_srcs})
  set_target_properties(${_target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests")
  target_include_directories(${_target} PRIVATE "${CMAKE_SOURCE_DIR}/src" "${CMAKE_SOURCE_DIR}/tests")
  target_compile_options(${_target} PRIVATE ${ZV_WARNINGS} ${ZV_TEST_OPTIMIZE})
  target_compile_definitions(${_target} PRIVATE
    ZV_SOURCE_DIR="${CMAKE_SOURCE_DIR}" ZV_BINARY_DIR="${CMAKE_BINARY_DIR}")
  target_link_libraries(${_target} PRIVATE ${ZV_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
  if(ZV_PRECOMPILE)
    target_precompile_headers(${_target} PRIVATE ${ZV_TEST_PCH} ${ZV_PCH})
  endif()
  if(ZV_UNITY)
    set_target_properties(${_target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${ZV_UNITY_TEST_BATCH})
  endif()
  if(ZV_TESTS_PER_SUITE)
    zv_suite_tests(${_target} LABEL "${_name}" GPU_FILTER "${ZV_GPU_TESTS}" SLOW_FILTER "${ZV_SLOW_SUITES}")
  elseif(ZV_SANITIZE AND ZV_GPU_TESTS)
    gtest_discover_tests(${_target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
      TEST_FILTER "-${ZV_GPU_TESTS}"
      PROPERTIES LABELS "${_name}" ENVIRONMENT "SDL_AUDIODRIVER=dummy")
    gtest_discover_tests(${_target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
      TEST_FILTER "${ZV_GPU_TESTS}"
      PROPERTIES LABELS "${_name}"
                 ENVIRONMENT "SDL_AUDIODRIVER=dummy"
                 ENVIRONMENT_MODIFICATION "ASAN_OPTIONS=set:detect_leaks=0")
  else()
    gtest_discover_tests(${_target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
      PROPERTIES LABELS "${_name}" ENVIRONMENT "SDL_AUDIODRIVER=dummy")
  endif()
endfunction()
