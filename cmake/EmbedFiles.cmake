# Writes a C++ source that holds files as byte arrays, run as a script:
#   cmake -DOUT=<file.cpp> -DNAMESPACE=<ns> -DFILES=<name=path;...> -P EmbedFiles.cmake
# Each file becomes `extern const unsigned char <name>[]` and `extern const std::size_t <name>_size`.
set(_text "// Generated from the files named below; do not edit.\n#include <cstddef>\n\nnamespace ${NAMESPACE} {\n")
foreach(_entry IN LISTS FILES)
  string(REGEX MATCH "^([A-Za-z_][A-Za-z0-9_]*)=(.*)$" _ok "${_entry}")
  if(NOT _ok)
    message(FATAL_ERROR "EmbedFiles: bad entry ${_entry}")
  endif()
  set(_name "${CMAKE_MATCH_1}")
  set(_path "${CMAKE_MATCH_2}")
  file(READ "${_path}" _hex HEX)
  file(SIZE "${_path}" _size)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _bytes "${_hex}")
  # 32 bytes a line.
  string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){32})" "\\1\n" _bytes "${_bytes}")
  get_filename_component(_file "${_path}" NAME)
  string(APPEND _text "\n// ${_file}\nextern const unsigned char ${_name}[] = {\n${_bytes}\n};\n"
         "extern const std::size_t ${_name}_size = ${_size};\n")
endforeach()
string(APPEND _text "\n}  // namespace ${NAMESPACE}\n")
file(WRITE "${OUT}.tmp" "${_text}")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
