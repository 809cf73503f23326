# Files built into a library as data, regenerated whenever one of them changes.
#
# Included by a CMakeLists.txt, it defines
#   zv_embed_files(<target> NAMESPACE <ns> FILES <name>=<path>... [TEXT] [HEADER <include path>]
#                  [COMMENT <text>])
# which adds to <target> a generated source that holds each file under <name>. Without TEXT each
# file is `extern const unsigned char <name>[]` with `extern const std::size_t <name>_size`; with
# TEXT it is `extern const std::string_view <name>`. HEADER (for example "gfx/shader_files.h")
# also generates a header declaring the names (with TEXT also `kAll`, every file by its name),
# found by that path by everything that links <target>.
#
# Run as a script it writes the files (what the function's build step does):
#   cmake -DOUT=<file.cpp> -DNAMESPACE=<ns> -DFILES=<name=path|...> [-DTEXT=ON] [-DHEADER=<file.h>]
# (the entries of FILES separated by "|" or ";").
#         -P EmbedFiles.cmake

if(NOT CMAKE_SCRIPT_MODE_FILE)
  include_guard(GLOBAL)

  function(zv_embed_files target)
    # This file, found from the function itself: a variable set when the file was included would be
    # seen only in the folder that included it first (the guard keeps the others from setting it).
    set(_zv_embed_script "${CMAKE_CURRENT_FUNCTION_LIST_FILE}")
    cmake_parse_arguments(ZV "TEXT" "NAMESPACE;HEADER;COMMENT" "FILES" ${ARGN})
    if(NOT ZV_NAMESPACE OR NOT ZV_FILES)
      message(FATAL_ERROR "zv_embed_files(${target}): NAMESPACE and FILES are needed")
    endif()
    set(_paths "")
    foreach(_entry IN LISTS ZV_FILES)
      string(REGEX REPLACE "^[^=]*=" "" _path "${_entry}")
      list(APPEND _paths "${_path}")
    endforeach()
    set(_dir "${CMAKE_CURRENT_BINARY_DIR}/embedded")
    string(MAKE_C_IDENTIFIER "${target}_${ZV_NAMESPACE}" _stem)
    set(_cpp "${_dir}/${_stem}.cpp")
    set(_outputs "${_cpp}")
    # "|" between the entries: a ";" would split the argument in two on the command line.
    list(JOIN ZV_FILES "|" _files)
    set(_args "-DOUT=${_cpp}" "-DNAMESPACE=${ZV_NAMESPACE}" "-DFILES=${_files}")
    if(ZV_TEXT)
      list(APPEND _args -DTEXT=ON)
    endif()
    if(ZV_HEADER)
      set(_header "${_dir}/include/${ZV_HEADER}")
      list(APPEND _outputs "${_header}")
      list(APPEND _args "-DHEADER=${_header}")
      target_include_directories(${target} PUBLIC "${_dir}/include")
    endif()
    if(NOT ZV_COMMENT)
      set(ZV_COMMENT "Embedding ${ZV_NAMESPACE}")
    endif()
    add_custom_command(OUTPUT ${_outputs}
      COMMAND ${CMAKE_COMMAND} ${_args} -P "${_zv_embed_script}"
      DEPENDS "${_zv_embed_script}" ${_paths}
      COMMENT "${ZV_COMMENT}" VERBATIM)
    target_sources(${target} PRIVATE ${_outputs})
    # Kept out of the unity batches: large arrays of bytes gain nothing there.
    set_source_files_properties("${_cpp}" PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endfunction()
  return()
endif()

# ---- script mode ----
string(REPLACE "|" ";" FILES "${FILES}")
set(_includes "#include <cstddef>\n")
if(TEXT)
  set(_includes "#include <string_view>\n")
endif()
set(_text "// Generated from the files named below; do not edit.\n")
set(_decls "")
set(_table "")
if(HEADER)
  # The generated source includes its header (by its place beside it), so that each name is the
  # one declared there.
  get_filename_component(_out_dir "${OUT}" DIRECTORY)
  file(RELATIVE_PATH _header_path "${_out_dir}" "${HEADER}")
  string(APPEND _text "#include \"${_header_path}\"\n")
endif()
string(APPEND _text "${_includes}\nnamespace ${NAMESPACE} {\n")
foreach(_entry IN LISTS FILES)
  string(REGEX MATCH "^([A-Za-z_][A-Za-z0-9_]*)=(.*)$" _ok "${_entry}")
  if(NOT _ok)
    message(FATAL_ERROR "EmbedFiles: bad entry ${_entry}")
  endif()
  set(_name "${CMAKE_MATCH_1}")
  set(_path "${CMAKE_MATCH_2}")
  file(READ "${_path}" _hex HEX)
  file(SIZE "${_path}" _size)
  get_filename_component(_file "${_path}" NAME)
  if(TEXT)
    # Every byte escaped, so that no escape runs into the next character; 32 bytes a line.
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" _bytes "${_hex}")
    string(REPEAT "\\\\x[0-9a-f][0-9a-f]" 32 _line)
    string(REGEX REPLACE "(${_line})" "\\1\"\n    \"" _bytes "${_bytes}")
    string(APPEND _text "\n// ${_file}\nextern const std::string_view ${_name}{\n    \"${_bytes}\",\n    ${_size}};\n")
    string(APPEND _decls "// ${_file}\nextern const std::string_view ${_name};\n")
    string(APPEND _table "    {\"${_name}\", &${_name}},\n")
  else()
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _bytes "${_hex}")
    string(REPEAT "0x[0-9a-f][0-9a-f]," 32 _line)
    string(REGEX REPLACE "(${_line})" "\\1\n" _bytes "${_bytes}")
    string(APPEND _text "\n// ${_file}\nextern const unsigned char ${_name}[] = {\n${_bytes}\n};\n"
           "extern const std::size_t ${_name}_size = ${_size};\n")
    string(APPEND _decls "// ${_file}\nextern const unsigned char ${_name}[];\nextern const std::size_t ${_name}_size;\n")
  endif()
endforeach()
string(APPEND _text "\n}  // namespace ${NAMESPACE}\n")

# Written only when different, so that an unchanged file rebuilds nothing.
function(_zv_write_if_different path content)
  file(WRITE "${path}.tmp" "${content}")
  file(COPY_FILE "${path}.tmp" "${path}" ONLY_IF_DIFFERENT)
  file(REMOVE "${path}.tmp")
endfunction()
if(HEADER AND TEXT)
  # Every file by its name, for whoever needs them all.
  string(APPEND _decls "\nstruct File {\n  std::string_view name;\n  const std::string_view* text;\n};\n"
         "inline constexpr File kAll[] = {\n${_table}};\n")
endif()
if(HEADER)
  _zv_write_if_different("${HEADER}"
    "// Generated by cmake/EmbedFiles.cmake; do not edit.\n#pragma once\n\n${_includes}\nnamespace ${NAMESPACE} {\n\n${_decls}\n}  // namespace ${NAMESPACE}\n")
endif()
_zv_write_if_different("${OUT}" "${_text}")
