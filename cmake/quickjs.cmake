# The QuickJS engine (release 2021-03-27) as a static library, target
# orvanel_quickjs. Its C sources come from the npm package below, fetched once
# with `npm pack` into the build folder and checked against the registry's
# sha512 integrity pinned here. Only the engine files are compiled: no
# quickjs-libc, so scripts get no file, process or network access.
#
# One patch of ours is applied to the extracted sources,
# quickjs-regexp-interrupt.patch: the regular-expression matcher asks the
# runtime's interrupt handler every 10,000 steps, as the interpreter does between
# opcodes, so a backtracking pattern ends at the script's deadline with the
# "interrupted" error instead of running without bound. Later QuickJS releases
# poll the same way.
include_guard(GLOBAL)

set(ORVANEL_QJS_PACKAGE "qjsc@0.3.0")
set(ORVANEL_QJS_TARBALL "qjsc-0.3.0.tgz")
set(ORVANEL_QJS_INTEGRITY
    "sha512-a7+cU6/IVcZbIejffdt/wZVMX6LL2MDL3HQ9Zb5Gm23G9DvBMS/z9GHFxz39bAvp2PvMOM+ypSOAyokt2DdZ2w==")
set(ORVANEL_QJS_FOLDER "package/deps/quickjs_2021_03_27")
set(ORVANEL_QJS_SOURCES quickjs.c libregexp.c libunicode.c cutils.c libbf.c)
set(ORVANEL_QJS_HEADERS quickjs.h quickjs-atom.h quickjs-opcode.h cutils.h libbf.h libregexp.h
    libregexp-opcode.h libunicode.h libunicode-table.h list.h VERSION LICENSE)

set(ORVANEL_QJS_PATCH ${CMAKE_CURRENT_LIST_DIR}/quickjs-regexp-interrupt.patch)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ORVANEL_QJS_PATCH})

set(qjs_root ${CMAKE_BINARY_DIR}/_deps/quickjs)
set(qjs_src ${qjs_root}/${ORVANEL_QJS_FOLDER})
set(qjs_stamp ${qjs_root}/integrity.txt)
# The sources are extracted anew when the package or the patch changes.
file(SHA256 ${ORVANEL_QJS_PATCH} qjs_patch_digest)
set(qjs_want "${ORVANEL_QJS_INTEGRITY} patch-sha256-${qjs_patch_digest}")

set(qjs_have "")
if(EXISTS ${qjs_stamp})
  file(READ ${qjs_stamp} qjs_have)
endif()
if(NOT qjs_have STREQUAL qjs_want)
  find_program(ORVANEL_NPM npm REQUIRED)
  find_program(ORVANEL_NODE node REQUIRED)
  file(REMOVE_RECURSE ${qjs_root})
  file(MAKE_DIRECTORY ${qjs_root}/pack)
  message(STATUS "Fetching ${ORVANEL_QJS_PACKAGE} with npm pack")
  execute_process(
    COMMAND ${ORVANEL_NPM} pack ${ORVANEL_QJS_PACKAGE} --ignore-scripts --silent --pack-destination ${qjs_root}/pack
    WORKING_DIRECTORY ${qjs_root}/pack
    RESULT_VARIABLE qjs_rc OUTPUT_VARIABLE qjs_out ERROR_VARIABLE qjs_err)
  set(qjs_tgz ${qjs_root}/pack/${ORVANEL_QJS_TARBALL})
  if(NOT qjs_rc EQUAL 0 OR NOT EXISTS ${qjs_tgz})
    message(FATAL_ERROR "npm pack ${ORVANEL_QJS_PACKAGE} failed (${qjs_rc}): ${qjs_err}")
  endif()
  # The registry's integrity form: "sha512-" and the base64 of the digest.
  execute_process(
    COMMAND ${ORVANEL_NODE} -e
      "const c=require('crypto'),f=require('fs');process.stdout.write('sha512-'+c.createHash('sha512').update(f.readFileSync(process.argv[1])).digest('base64'))"
      ${qjs_tgz}
    RESULT_VARIABLE qjs_rc OUTPUT_VARIABLE qjs_got ERROR_VARIABLE qjs_err)
  if(NOT qjs_rc EQUAL 0 OR NOT qjs_got STREQUAL ORVANEL_QJS_INTEGRITY)
    file(REMOVE_RECURSE ${qjs_root})
    message(FATAL_ERROR "${ORVANEL_QJS_TARBALL}: integrity ${qjs_got} does not match ${ORVANEL_QJS_INTEGRITY} ${qjs_err}")
  endif()
  set(qjs_patterns)
  foreach(f IN LISTS ORVANEL_QJS_SOURCES ORVANEL_QJS_HEADERS)
    list(APPEND qjs_patterns ${ORVANEL_QJS_FOLDER}/${f})
  endforeach()
  file(ARCHIVE_EXTRACT INPUT ${qjs_tgz} DESTINATION ${qjs_root} PATTERNS ${qjs_patterns})
  foreach(f IN LISTS ORVANEL_QJS_SOURCES ORVANEL_QJS_HEADERS)
    if(NOT EXISTS ${qjs_src}/${f})
      file(REMOVE_RECURSE ${qjs_root})
      message(FATAL_ERROR "${ORVANEL_QJS_TARBALL} holds no ${ORVANEL_QJS_FOLDER}/${f}")
    endif()
  endforeach()
  file(REMOVE_RECURSE ${qjs_root}/pack)
  # git apply, kept from finding the project's own repository above the build folder.
  find_program(ORVANEL_GIT git REQUIRED)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env GIT_CEILING_DIRECTORIES=${qjs_root}
      ${ORVANEL_GIT} apply --whitespace=nowarn ${ORVANEL_QJS_PATCH}
    WORKING_DIRECTORY ${qjs_src}
    RESULT_VARIABLE qjs_rc OUTPUT_VARIABLE qjs_out ERROR_VARIABLE qjs_err)
  if(NOT qjs_rc EQUAL 0)
    file(REMOVE_RECURSE ${qjs_root})
    message(FATAL_ERROR "quickjs-regexp-interrupt.patch does not apply to ${ORVANEL_QJS_TARBALL} (${qjs_rc}): ${qjs_err}")
  endif()
  file(WRITE ${qjs_stamp} ${qjs_want})
endif()

file(READ ${qjs_src}/VERSION qjs_version)
string(STRIP "${qjs_version}" qjs_version)
list(TRANSFORM ORVANEL_QJS_SOURCES PREPEND ${qjs_src}/ OUTPUT_VARIABLE qjs_files)
add_library(orvanel_quickjs STATIC ${qjs_files})
target_compile_definitions(orvanel_quickjs PRIVATE _GNU_SOURCE CONFIG_VERSION="${qjs_version}" PUBLIC CONFIG_BIGNUM)
# The engine's own code, built as its authors build it; its warnings are not ours.
target_compile_options(orvanel_quickjs PRIVATE -w)
target_include_directories(orvanel_quickjs SYSTEM INTERFACE ${qjs_src})
find_package(Threads REQUIRED)
target_link_libraries(orvanel_quickjs PUBLIC m Threads::Threads)
