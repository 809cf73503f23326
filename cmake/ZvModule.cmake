# One static library per folder under src/: zv_library(<folder> [DEPS targets...])
# collects every .cpp below src/<folder> except those named in EXCLUDE.
function(zv_library folder)
  cmake_parse_arguments(ZV "" "" "DEPS;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE _srcs CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/src/${folder}/*.cpp")
  foreach(_ex IN LISTS ZV_EXCLUDE)
    list(REMOVE_ITEM _srcs "${CMAKE_SOURCE_DIR}/src/${folder}/${_ex}")
  endforeach()
  if(NOT _srcs)
    # Headers only so far.
    add_library(zv_${folder} INTERFACE)
    target_include_directories(zv_${folder} INTERFACE "${CMAKE_SOURCE_DIR}/src")
    target_link_libraries(zv_${folder} INTERFACE ${ZV_DEPS} Threads::Threads)
    return()
  endif()
  add_library(zv_${folder} STATIC ${_srcs})
  target_include_directories(zv_${folder} PUBLIC "${CMAKE_SOURCE_DIR}/src")
  target_compile_options(zv_${folder} PRIVATE ${ZV_WARNINGS})
  target_link_libraries(zv_${folder} PUBLIC ${ZV_DEPS} Threads::Threads)
endfunction()

# One test program per folder under tests/: zv_tests(<folder> [DEPS targets...] [GPU_TESTS filter])
# collects every .cpp below tests/<folder> into test_<folder> and registers its cases with CTest.
# GPU_TESTS names (as a gtest filter) the cases that start the software GPU driver. In sanitizer
# builds they run without the leak check at exit: the checker stops every thread of the process
# to scan it and, now and then, crashes on the driver's rasterizer threads, failing a test
# that passed. AddressSanitizer and UBSan still watch those cases.
function(zv_tests folder)
  cmake_parse_arguments(ZV "" "GPU_TESTS" "DEPS;LABELS" ${ARGN})
  file(GLOB_RECURSE _srcs CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/tests/${folder}/*.cpp")
  if(NOT _srcs)
    return()
  endif()
  add_executable(test_${folder} ${_srcs})
  set_target_properties(test_${folder} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests")
  target_include_directories(test_${folder} PRIVATE "${CMAKE_SOURCE_DIR}/src" "${CMAKE_SOURCE_DIR}/tests")
  target_compile_options(test_${folder} PRIVATE ${ZV_WARNINGS})
  target_compile_definitions(test_${folder} PRIVATE
    ZV_SOURCE_DIR="${CMAKE_SOURCE_DIR}" ZV_BINARY_DIR="${CMAKE_BINARY_DIR}")
  target_link_libraries(test_${folder} PRIVATE ${ZV_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
  if(ZV_SANITIZE AND ZV_GPU_TESTS)
    gtest_discover_tests(test_${folder} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
      TEST_FILTER "-${ZV_GPU_TESTS}"
      PROPERTIES LABELS "${folder};${ZV_LABELS}" ENVIRONMENT "SDL_AUDIODRIVER=dummy")
    gtest_discover_tests(test_${folder} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
      TEST_FILTER "${ZV_GPU_TESTS}"
      PROPERTIES LABELS "${folder};${ZV_LABELS}"
                 ENVIRONMENT "SDL_AUDIODRIVER=dummy"
                 ENVIRONMENT_MODIFICATION "ASAN_OPTIONS=set:detect_leaks=0")
  else()
    gtest_discover_tests(test_${folder} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
      PROPERTIES LABELS "${folder};${ZV_LABELS}" ENVIRONMENT "SDL_AUDIODRIVER=dummy")
  endif()
endfunction()
