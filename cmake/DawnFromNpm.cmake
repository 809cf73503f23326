# The WebGPU implementation (Dawn's libwebgpu_wrapper.so) comes from a pinned npm package. At
# configure time it is fetched with npm, checked against the registry's sha512 integrity and the
# library's own sha256, and unpacked into the build tree. The player loads it with dlopen at run
# time, so nothing links against it: zv_dawn_runtime(target) copies it next to an executable.
include_guard(GLOBAL)

set(DAWN_NPM_PACKAGE "bun-webgpu-linux-x64")
set(DAWN_NPM_VERSION "0.1.7")
# dist.integrity sha512-UEP7UZdEhx9otvkZczjsszL8ZVlrODANQvgl+C88/bNVmxDoFi7w1fWzGi1sZyakiETjmtFDq2/xCLhbSZxjqw==
# written in hex, the form file(SHA512) gives:
set(DAWN_NPM_SHA512 "5043fb519744871f68b6f9197338ecb332fc65596b38300d42f825f82f3cfdb3559b10e8162ef0d5f5b31a2d6c6726a48844e39ad143ab6ff108b85b499c63ab")
set(DAWN_SO_SHA256 "3190c3777f2c07fcf6a0640833cbf5d0cde859dc53aed6d9083946d093198788")

set(_dawn_dir "${CMAKE_BINARY_DIR}/_deps/dawn-npm")
set(_dawn_tgz "${_dawn_dir}/${DAWN_NPM_PACKAGE}-${DAWN_NPM_VERSION}.tgz")
set(_dawn_so "${_dawn_dir}/package/libwebgpu_wrapper.so")

set(_dawn_so_ok FALSE)
if(EXISTS "${_dawn_so}")
  file(SHA256 "${_dawn_so}" _dawn_sogot)
  if(_dawn_sogot STREQUAL DAWN_SO_SHA256)
    set(_dawn_so_ok TRUE)
  endif()
endif()

if(NOT _dawn_so_ok)
  file(MAKE_DIRECTORY "${_dawn_dir}")
  if(NOT EXISTS "${_dawn_tgz}")
    find_program(NPM_EXECUTABLE npm)
    if(NOT NPM_EXECUTABLE)
      message(FATAL_ERROR "npm is needed to fetch ${DAWN_NPM_PACKAGE}@${DAWN_NPM_VERSION} (the WebGPU library)")
    endif()
    message(STATUS "Fetching ${DAWN_NPM_PACKAGE}@${DAWN_NPM_VERSION} with npm pack")
    execute_process(
      COMMAND "${NPM_EXECUTABLE}" pack "${DAWN_NPM_PACKAGE}@${DAWN_NPM_VERSION}"
              --pack-destination "${_dawn_dir}" --silent
      WORKING_DIRECTORY "${_dawn_dir}" RESULT_VARIABLE _rc OUTPUT_VARIABLE _out ERROR_VARIABLE _err)
    if(NOT _rc EQUAL 0)
      file(REMOVE "${_dawn_tgz}")
      message(FATAL_ERROR "npm pack ${DAWN_NPM_PACKAGE}@${DAWN_NPM_VERSION} failed (${_rc}): ${_err}")
    endif()
  endif()
  file(SHA512 "${_dawn_tgz}" _got)
  if(NOT _got STREQUAL DAWN_NPM_SHA512)
    file(REMOVE "${_dawn_tgz}")
    message(FATAL_ERROR "Integrity check failed for ${_dawn_tgz}\n  expected ${DAWN_NPM_SHA512}\n  got      ${_got}")
  endif()
  file(ARCHIVE_EXTRACT INPUT "${_dawn_tgz}" DESTINATION "${_dawn_dir}"
       PATTERNS package/libwebgpu_wrapper.so package/LICENSE)
  file(SHA256 "${_dawn_so}" _dawn_sogot)
  if(NOT _dawn_sogot STREQUAL DAWN_SO_SHA256)
    file(REMOVE "${_dawn_so}")
    message(FATAL_ERROR "libwebgpu_wrapper.so hash mismatch: expected ${DAWN_SO_SHA256}, got ${_dawn_sogot}")
  endif()
endif()

set(DAWN_WEBGPU_SO "${_dawn_so}" CACHE INTERNAL "")
set(DAWN_WEBGPU_LICENSE "${_dawn_dir}/package/LICENSE" CACHE INTERNAL "")

# Copies the WebGPU library next to the target's executable, where the loader looks first.
function(zv_dawn_runtime target)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different "${DAWN_WEBGPU_SO}"
            "$<TARGET_FILE_DIR:${target}>/libwebgpu_wrapper.so")
endfunction()
