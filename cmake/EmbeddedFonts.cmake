# The fonts the engine draws with are built into the program. Debian's font packages supply the
# families they hold (scripts/deps.sh installs them; a missing file stops the configuration and
# names its package). The families Debian lacks come from pinned npm @fontsource packages, each
# checked against its sha512 integrity like the GPU library. A generated assembler file pulls
# every font in with .incbin; a generated header lists the symbols for the text renderer.
# zv_font_licences(target) copies the licence texts next to an executable.
include_guard(GLOBAL)
enable_language(ASM)

# key | Debian package | file
set(_zv_debian_fonts
  "ibm_bios|fonts-pc-extra|/usr/share/fonts/pc/Px_IBM_BIOS.ttf"
  "liberation_sans|fonts-liberation2|/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf"
  "liberation_sans_bold|fonts-liberation2|/usr/share/fonts/truetype/liberation2/LiberationSans-Bold.ttf"
  "liberation_sans_italic|fonts-liberation2|/usr/share/fonts/truetype/liberation2/LiberationSans-Italic.ttf"
  "liberation_sans_bold_italic|fonts-liberation2|/usr/share/fonts/truetype/liberation2/LiberationSans-BoldItalic.ttf"
  "liberation_serif|fonts-liberation2|/usr/share/fonts/truetype/liberation2/LiberationSerif-Regular.ttf"
  "liberation_serif_bold|fonts-liberation2|/usr/share/fonts/truetype/liberation2/LiberationSerif-Bold.ttf"
  "liberation_serif_italic|fonts-liberation2|/usr/share/fonts/truetype/liberation2/LiberationSerif-Italic.ttf"
  "liberation_serif_bold_italic|fonts-liberation2|/usr/share/fonts/truetype/liberation2/LiberationSerif-BoldItalic.ttf"
  "liberation_mono|fonts-liberation2|/usr/share/fonts/truetype/liberation2/LiberationMono-Regular.ttf"
  "liberation_mono_bold|fonts-liberation2|/usr/share/fonts/truetype/liberation2/LiberationMono-Bold.ttf"
  "liberation_mono_italic|fonts-liberation2|/usr/share/fonts/truetype/liberation2/LiberationMono-Italic.ttf"
  "liberation_mono_bold_italic|fonts-liberation2|/usr/share/fonts/truetype/liberation2/LiberationMono-BoldItalic.ttf"
  "open_sans|fonts-open-sans|/usr/share/fonts/truetype/open-sans/OpenSans-Regular.ttf"
  "open_sans_bold|fonts-open-sans|/usr/share/fonts/truetype/open-sans/OpenSans-Bold.ttf"
  "open_sans_italic|fonts-open-sans|/usr/share/fonts/truetype/open-sans/OpenSans-Italic.ttf"
  "roboto|fonts-roboto-unhinted|/usr/share/fonts/truetype/roboto/unhinted/RobotoTTF/Roboto-Regular.ttf"
  "roboto_bold|fonts-roboto-unhinted|/usr/share/fonts/truetype/roboto/unhinted/RobotoTTF/Roboto-Bold.ttf"
  "roboto_italic|fonts-roboto-unhinted|/usr/share/fonts/truetype/roboto/unhinted/RobotoTTF/Roboto-Italic.ttf"
  "inter|fonts-inter|/usr/share/fonts/opentype/inter/Inter-Regular.otf"
  "inter_bold|fonts-inter|/usr/share/fonts/opentype/inter/Inter-Bold.otf"
  "inter_italic|fonts-inter|/usr/share/fonts/opentype/inter/Inter-Italic.otf"
  "emoji|fonts-noto-color-emoji|/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf")
set(_zv_debian_font_packages fonts-pc-extra fonts-liberation2 fonts-open-sans fonts-roboto-unhinted
    fonts-inter fonts-noto-color-emoji)

# npm package | sha512 of the packed archive (dist.integrity in hex) | key=file in the package ...
set(_zv_npm_fonts
  "source-sans-3|56b5a2c52805f7790e552124c23b3d2269c06f1ac17b0e0f81c9da258122b46f53c894b0c63154349220cc1d5714ffda7320167130e0efeb167bb248f0b4c1f7|source_sans_3=source-sans-3-latin-400-normal.woff2|source_sans_3_bold=source-sans-3-latin-700-normal.woff2|source_sans_3_italic=source-sans-3-latin-400-italic.woff2"
  "source-code-pro|27168238353af470d2de656b6bdbbdea7c8117dd752dae88bed18b829403f8f64bc49d62f48c68a0d7cb47a637ee4c74e8816354692fa149a0dd63f087ff2006|source_code_pro=source-code-pro-latin-400-normal.woff2|source_code_pro_bold=source-code-pro-latin-700-normal.woff2|source_code_pro_italic=source-code-pro-latin-400-italic.woff2"
  "press-start-2p|831585c5d7838253e11184b011ea28a2671a14af2449060b4305717e7389798463dac3c41d78e956d16011a61fab33a3b80246ac87093a2a6ed8a6396246f2b9|press_start_2p=press-start-2p-latin-400-normal.woff2"
  "vt323|df0df7460ff4f91d79f3b1d07f3e2ded0eded0619e0aaaf7c26cc8c2a746227527ac6130300e5e5f7f463f867dc294d09f07e154e858bb1b91c1151e21c89c6f|vt323=vt323-latin-400-normal.woff2"
  "silkscreen|335350dcb407d0b14dbf214f77fa621c418c2263cfb692e094d9cb0ba55d72af642f48cd20eb5342692c01609ce1e9db0e7c353a722966d8cd11f46a626fd098|silkscreen=silkscreen-latin-400-normal.woff2|silkscreen_bold=silkscreen-latin-700-normal.woff2"
  "bangers|b52469996c24aab3bd3c2aa8f708c0ffdf7fe6c2ce2169b971fe751b7a2810777ca99bacf2c552489a16a7fec4bcce6b22064c8ca446e97b58f727a2b0ac44ee|bangers=bangers-latin-400-normal.woff2"
  "permanent-marker|64efcdb585b848273f898f0dddd9a35b20c84dc5c9fef856645827c1172fcf008a2a749c32b33f6b6ffa54796c8c256e22098fccdac215b79d11886ffbf8c906|permanent_marker=permanent-marker-latin-400-normal.woff2")
set(ZV_FONTSOURCE_VERSION "5.3.0")

set(_zv_font_keys "")
set(_zv_font_files "")
set(_zv_font_licence_files "")

foreach(_entry IN LISTS _zv_debian_fonts)
  string(REPLACE "|" ";" _parts "${_entry}")
  list(GET _parts 0 _key)
  list(GET _parts 1 _pkg)
  list(GET _parts 2 _file)
  if(NOT EXISTS "${_file}")
    message(FATAL_ERROR "Font file ${_file} is missing: install the Debian package ${_pkg} (scripts/deps.sh does)")
  endif()
  list(APPEND _zv_font_keys "${_key}")
  list(APPEND _zv_font_files "${_file}")
endforeach()
foreach(_pkg IN LISTS _zv_debian_font_packages)
  if(EXISTS "/usr/share/doc/${_pkg}/copyright")
    list(APPEND _zv_font_licence_files "/usr/share/doc/${_pkg}/copyright|${_pkg}.copyright")
  endif()
endforeach()

set(_zv_npm_dir "${CMAKE_BINARY_DIR}/_deps/fontsource")
file(MAKE_DIRECTORY "${_zv_npm_dir}")
foreach(_entry IN LISTS _zv_npm_fonts)
  string(REPLACE "|" ";" _parts "${_entry}")
  list(POP_FRONT _parts _family _sha)
  set(_pkgdir "${_zv_npm_dir}/${_family}")
  set(_tgz "${_pkgdir}/fontsource-${_family}-${ZV_FONTSOURCE_VERSION}.tgz")
  set(_stamp "${_pkgdir}/extracted-${_sha}")
  if(NOT EXISTS "${_stamp}")
    file(MAKE_DIRECTORY "${_pkgdir}")
    if(NOT EXISTS "${_tgz}")
      find_program(NPM_EXECUTABLE npm)
      if(NOT NPM_EXECUTABLE)
        message(FATAL_ERROR "npm is needed to fetch @fontsource/${_family}@${ZV_FONTSOURCE_VERSION}")
      endif()
      message(STATUS "Fetching @fontsource/${_family}@${ZV_FONTSOURCE_VERSION} with npm pack")
      execute_process(
        COMMAND "${NPM_EXECUTABLE}" pack "@fontsource/${_family}@${ZV_FONTSOURCE_VERSION}"
                --pack-destination "${_pkgdir}" --silent
        WORKING_DIRECTORY "${_pkgdir}" RESULT_VARIABLE _rc OUTPUT_VARIABLE _out ERROR_VARIABLE _err)
      if(NOT _rc EQUAL 0)
        file(REMOVE "${_tgz}")
        message(FATAL_ERROR "npm pack @fontsource/${_family}@${ZV_FONTSOURCE_VERSION} failed (${_rc}): ${_err}")
      endif()
    endif()
    file(SHA512 "${_tgz}" _got)
    if(NOT _got STREQUAL _sha)
      file(REMOVE "${_tgz}")
      message(FATAL_ERROR "Integrity check failed for ${_tgz}\n  expected ${_sha}\n  got      ${_got}")
    endif()
    file(ARCHIVE_EXTRACT INPUT "${_tgz}" DESTINATION "${_pkgdir}" PATTERNS package/files package/LICENSE)
    file(TOUCH "${_stamp}")
  endif()
  foreach(_kv IN LISTS _parts)
    string(REPLACE "=" ";" _kvl "${_kv}")
    list(GET _kvl 0 _key)
    list(GET _kvl 1 _name)
    set(_file "${_pkgdir}/package/files/${_name}")
    if(NOT EXISTS "${_file}")
      message(FATAL_ERROR "@fontsource/${_family}@${ZV_FONTSOURCE_VERSION} has no ${_name}")
    endif()
    list(APPEND _zv_font_keys "${_key}")
    list(APPEND _zv_font_files "${_file}")
  endforeach()
  if(EXISTS "${_pkgdir}/package/LICENSE")
    list(APPEND _zv_font_licence_files "${_pkgdir}/package/LICENSE|fontsource-${_family}.LICENSE")
  endif()
endforeach()

# The generated assembler file and header.
set(_asm "# Generated by cmake/EmbeddedFonts.cmake.\n\t.section .rodata\n")
set(_hdr "// Generated by cmake/EmbeddedFonts.cmake.\n#pragma once\n#include <cstddef>\n\nextern \"C\" {\n")
set(_tbl "")
list(LENGTH _zv_font_keys _n)
math(EXPR _last "${_n} - 1")
foreach(_i RANGE ${_last})
  list(GET _zv_font_keys ${_i} _key)
  list(GET _zv_font_files ${_i} _file)
  string(APPEND _asm "\t.global zv_font_${_key}\n\t.global zv_font_${_key}_end\n\t.balign 16\nzv_font_${_key}:\n\t.incbin \"${_file}\"\nzv_font_${_key}_end:\n\t.byte 0\n")
  string(APPEND _hdr "extern const unsigned char zv_font_${_key}[];\nextern const unsigned char zv_font_${_key}_end[];\n")
  string(APPEND _tbl "    {\"${_key}\", zv_font_${_key}, zv_font_${_key}_end},\n")
endforeach()
string(APPEND _asm "\t.section .note.GNU-stack,\"\",@progbits\n")
string(APPEND _hdr "}\n\nnamespace zv::gfx::embedded {\nstruct FontBlob {\n  const char* key;\n  const unsigned char* begin;\n  const unsigned char* end;\n};\ninline constexpr FontBlob kFontBlobs[] = {\n${_tbl}};\n}  // namespace zv::gfx::embedded\n")
set(ZV_FONTS_GENERATED_DIR "${CMAKE_BINARY_DIR}/generated/fonts" CACHE INTERNAL "")
file(MAKE_DIRECTORY "${ZV_FONTS_GENERATED_DIR}/gfx")
file(CONFIGURE OUTPUT "${ZV_FONTS_GENERATED_DIR}/embedded_fonts.S" CONTENT "${_asm}")
file(CONFIGURE OUTPUT "${ZV_FONTS_GENERATED_DIR}/gfx/embedded_fonts.h" CONTENT "${_hdr}")
set(ZV_FONT_FILES "${_zv_font_files}" CACHE INTERNAL "")
set(ZV_FONT_LICENCE_FILES "${_zv_font_licence_files}" CACHE INTERNAL "")

# Links the embedded fonts into a library target.
function(zv_embed_fonts target)
  set(_s "${ZV_FONTS_GENERATED_DIR}/embedded_fonts.S")
  set_source_files_properties("${_s}" PROPERTIES LANGUAGE ASM OBJECT_DEPENDS "${ZV_FONT_FILES}")
  target_sources(${target} PRIVATE "${_s}")
  target_include_directories(${target} PUBLIC "${ZV_FONTS_GENERATED_DIR}")
endfunction()

# Copies the fonts' licence texts into a folder "font-licences" beside the target's executable.
function(zv_font_licences target)
  foreach(_e IN LISTS ZV_FONT_LICENCE_FILES)
    string(REPLACE "|" ";" _p "${_e}")
    list(GET _p 0 _src)
    list(GET _p 1 _dst)
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E make_directory "$<TARGET_FILE_DIR:${target}>/font-licences"
      COMMAND ${CMAKE_COMMAND} -E copy_if_different "${_src}" "$<TARGET_FILE_DIR:${target}>/font-licences/${_dst}")
  endforeach()
endfunction()
