# Two limits on #include that src/README.md states, checked over src/:
#   - no two files of interpreter/ or gfx_statements/ include each other: a file's header and source
#     (with its private `<name>_internal.h`, if any) count as one, and no pair of them reaches the
#     other's header both ways;
#   - a file that runs or builds statements (one that installs handlers with set_statement_handler, or
#     a tree builder syntax/ast_builder_*.cpp) includes the payload header of one group only
#     (syntax/core_statements.h, graphics_statements.h or audio_net_statements.h; statements.h holds
#     them all).
# Run as: cmake -DSOURCE_DIR=<repo> [-DLIST_PAIRS=ON] -P CheckIncludeLimits.cmake
# LIST_PAIRS=ON prints every pair of files that include each other in all of src/, not only where
# the limit holds.
cmake_policy(SET CMP0057 NEW)  # IN_LIST
if(NOT SOURCE_DIR)
  message(FATAL_ERROR "SOURCE_DIR not set")
endif()
get_filename_component(SOURCE_DIR "${SOURCE_DIR}" ABSOLUTE)
set(_pair_free_folders interpreter gfx_statements)
set(_group_headers syntax/core_statements.h syntax/graphics_statements.h syntax/audio_net_statements.h
    syntax/statements.h)

file(GLOB_RECURSE _files RELATIVE "${SOURCE_DIR}/src" "${SOURCE_DIR}/src/*.cpp" "${SOURCE_DIR}/src/*.h")
if(NOT _files)
  message(FATAL_ERROR "Include check found no source files under ${SOURCE_DIR}/src")
endif()
set(_failures "")
set(_units "")
foreach(_file IN LISTS _files)
  string(REGEX REPLACE "\\.(h|cpp)$" "" _unit "${_file}")
  string(REGEX REPLACE "_internal$" "" _unit "${_unit}")
  list(APPEND _units "${_unit}")
  file(STRINGS "${SOURCE_DIR}/src/${_file}" _lines REGEX "^[ \t]*#[ \t]*include[ \t]+\"")
  set(_groups "")
  foreach(_line IN LISTS _lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]+\"([^\"]+)\".*$" "\\1" _header "${_line}")
    if(_header IN_LIST _group_headers)
      list(APPEND _groups "${_header}")
    endif()
    string(REGEX REPLACE "\\.h$" "" _their "${_header}")
    string(REGEX REPLACE "_internal$" "" _their "${_their}")
    if(NOT _their STREQUAL _unit)
      list(APPEND "_reaches_${_unit}" "${_their}")
    endif()
  endforeach()
  # Statement files: one group's payloads only.
  list(LENGTH _groups _group_count)
  if(_group_count GREATER 1 OR "syntax/statements.h" IN_LIST _groups)
    file(STRINGS "${SOURCE_DIR}/src/${_file}" _installs REGEX "set_statement_handler\\(")
    if(_installs OR _file MATCHES "^syntax/ast_builder_[a-z_]+\\.cpp$")
      list(JOIN _groups ", " _text)
      list(APPEND _failures "src/${_file} runs or builds statements and includes the payloads of more than one group: ${_text}")
    endif()
  endif()
endforeach()
list(REMOVE_DUPLICATES _units)

set(_pairs "")
foreach(_a IN LISTS _units)
  foreach(_b IN LISTS "_reaches_${_a}")
    if(_a STRLESS _b AND _b IN_LIST _units AND _a IN_LIST "_reaches_${_b}")
      set(_pair "${_a} <-> ${_b}")
      if(LIST_PAIRS)
        message(STATUS "${_pair}")
      endif()
      list(APPEND _pairs "${_pair}")
      string(REGEX REPLACE "/.*$" "" _folder_a "${_a}")
      string(REGEX REPLACE "/.*$" "" _folder_b "${_b}")
      if(_folder_a IN_LIST _pair_free_folders OR _folder_b IN_LIST _pair_free_folders)
        list(APPEND _failures "${_pair} include each other")
      endif()
    endif()
  endforeach()
endforeach()
list(REMOVE_DUPLICATES _pairs)
list(LENGTH _pairs _pair_count)

if(_failures)
  list(JOIN _failures "\n  " _text)
  message(FATAL_ERROR "Include check failed:\n  ${_text}")
endif()
message(STATUS "Include check: ${_pair_count} pairs of files include each other, none in ${_pair_free_folders}")
