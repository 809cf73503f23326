# Registers a test program's cases with CTest one suite per test, named "folder/Suite.*": each suite's
# cases run in one process (--gtest_filter=Suite.*), since starting a test program costs more than
# most cases take (see ZV_TESTS_PER_SUITE in ZvModule.cmake). A failing case is still named: its
# suite's output says which, and a crash names the case it stopped in.
#
# Run by CTest, through the include file zv_suite_tests() writes, when the program is newer than
# the list of its suites:
#   zv_write_suite_tests(EXECUTABLE path WORKING_DIR dir OUTPUT file LABEL label
#                        [GPU_FILTER gtest-filter] [SLOW_FILTER gtest-filter] [DISCOVERY_TIMEOUT seconds])
# GPU_FILTER names, as a gtest filter of whole suites (`*Suite.*`), the suites that start the software
# GPU driver: they run without the leak check at exit (see zv_tests in ZvModule.cmake). Those and the
# suites SLOW_FILTER names take seconds each: they start first (a higher COST), so that a parallel run
# does not end waiting for one of them on a single core.

# The patterns of a gtest filter ("A.*:*B.*") as regular expressions over "Suite.Case".
function(_zv_filter_regexes out filter)
  set(_regexes "")
  if(filter)
    string(REPLACE ":" ";" _patterns "${filter}")
    foreach(_pattern IN LISTS _patterns)
      string(REPLACE "." "\\." _regex "${_pattern}")
      string(REPLACE "*" ".*" _regex "${_regex}")
      string(REPLACE "?" "." _regex "${_regex}")
      list(APPEND _regexes "^${_regex}$")
    endforeach()
  endif()
  set(${out} "${_regexes}" PARENT_SCOPE)
endfunction()

function(zv_write_suite_tests)
  cmake_parse_arguments(ARG "" "EXECUTABLE;WORKING_DIR;OUTPUT;LABEL;GPU_FILTER;SLOW_FILTER;DISCOVERY_TIMEOUT" ""
                        ${ARGN})
  if(NOT ARG_DISCOVERY_TIMEOUT)
    set(ARG_DISCOVERY_TIMEOUT 60)
  endif()
  execute_process(
    COMMAND "${ARG_EXECUTABLE}" --gtest_list_tests
    WORKING_DIRECTORY "${ARG_WORKING_DIR}"
    TIMEOUT ${ARG_DISCOVERY_TIMEOUT}
    OUTPUT_VARIABLE _listing
    ERROR_VARIABLE _errors
    RESULT_VARIABLE _result)
  if(NOT _result EQUAL 0)
    message(FATAL_ERROR "Listing the tests of ${ARG_EXECUTABLE} failed (${_result}):\n${_listing}\n${_errors}")
  endif()

  _zv_filter_regexes(_gpu_regexes "${ARG_GPU_FILTER}")
  _zv_filter_regexes(_slow_regexes "${ARG_SLOW_FILTER}")

  # A suite's line starts in the first column and ends in "." (a typed or parameterised suite's is
  # followed by a comment); its cases are the indented lines below it. Disabled suites are left out,
  # as gtest itself leaves them out of a run.
  string(REPLACE ";" "\\;" _listing "${_listing}")
  string(REPLACE "\n" ";" _lines "${_listing}")
  set(_script "")
  set(_count 0)
  foreach(_line IN LISTS _lines)
    if(_line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
      set(_suite "${CMAKE_MATCH_1}")
      if(_suite MATCHES "(^|/)DISABLED_")
        continue()
      endif()
      # Named by folder as well: two programs may hold suites of one name.
      set(_filter "${_suite}.*")
      set(_name "${ARG_LABEL}/${_filter}")
      set(_extra "")
      set(_slow FALSE)
      foreach(_regex IN LISTS _gpu_regexes)
        if("${_suite}.case" MATCHES "${_regex}")
          string(APPEND _extra " ENVIRONMENT_MODIFICATION [==[ASAN_OPTIONS=set:detect_leaks=0]==]")
          set(_slow TRUE)
          break()
        endif()
      endforeach()
      foreach(_regex IN LISTS _slow_regexes)
        if("${_suite}.case" MATCHES "${_regex}")
          set(_slow TRUE)
        endif()
      endforeach()
      if(_slow)
        string(APPEND _extra " COST 100")
      endif()
      string(APPEND _script
        "add_test([=[${_name}]=] [==[${ARG_EXECUTABLE}]==] [==[--gtest_filter=${_filter}]==])\n"
        "set_tests_properties([=[${_name}]=] PROPERTIES WORKING_DIRECTORY [==[${ARG_WORKING_DIR}]==]"
        " LABELS [==[${ARG_LABEL}]==] ENVIRONMENT [==[SDL_AUDIODRIVER=dummy]==]${_extra})\n")
      math(EXPR _count "${_count} + 1")
    endif()
  endforeach()
  if(_count EQUAL 0)
    message(FATAL_ERROR "${ARG_EXECUTABLE} lists no test suites:\n${_listing}")
  endif()
  file(WRITE "${ARG_OUTPUT}" "${_script}")
endfunction()
