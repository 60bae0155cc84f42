# A CPack pre-build script: strips the ELF files of the staged package as Debian's
# own packages are stripped, and puts their debug information, when the build has
# any (Debug, RelWithDebInfo, -g), into <name>-dbgsym, a .ddeb beside the .deb
# (CPack's own debug package lists its files under the build folder's path in its
# md5sums, which dpkg and lintian reject).
find_program(objcopy objcopy REQUIRED)
find_program(readelf readelf REQUIRED)
find_program(dpkg_deb dpkg-deb REQUIRED)
find_program(dpkg dpkg REQUIRED)

set(stage ${CPACK_TEMPORARY_DIRECTORY})
set(name ${CPACK_PACKAGE_NAME}-dbgsym)
set(root ${CPACK_TOPLEVEL_DIRECTORY}/${name})
file(REMOVE_RECURSE ${root})

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE failed OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(failed)
    message(FATAL_ERROR "${ARGN}: ${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

set(ids)
set(sums)
set(bytes 0)
file(GLOB_RECURSE files LIST_DIRECTORIES false "${stage}/*")
foreach(file IN LISTS files)
  if(IS_SYMLINK ${file})
    continue()
  endif()
  file(READ ${file} magic LIMIT 4 HEX)
  if(NOT magic STREQUAL "7f454c46")
    continue()
  endif()
  set(strip ${objcopy} --strip-unneeded --remove-section=.comment --remove-section=.note ${file})
  run(env LC_ALL=C ${readelf} -S -W ${file})
  if(NOT out MATCHES "[ \t]\\.debug_info[ \t]")
    run(${strip})
    continue()
  endif()
  run(env LC_ALL=C ${readelf} -n ${file})
  if(NOT out MATCHES "Build ID: ([0-9a-f][0-9a-f])([0-9a-f]+)")
    message(FATAL_ERROR "${file} has no build ID")
  endif()
  set(relative usr/lib/debug/.build-id/${CMAKE_MATCH_1}/${CMAKE_MATCH_2}.debug)
  list(APPEND ids ${CMAKE_MATCH_1}${CMAKE_MATCH_2})
  get_filename_component(folder ${root}/${relative} DIRECTORY)
  file(MAKE_DIRECTORY ${folder})
  run(${objcopy} --only-keep-debug --compress-debug-sections ${file} ${root}/${relative})
  run(${strip})
  run(${objcopy} --add-gnu-debuglink=${root}/${relative} ${file})
  file(CHMOD ${root}/${relative} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  file(MD5 ${root}/${relative} sum)
  string(APPEND sums "${sum}  ${relative}\n")
  file(SIZE ${root}/${relative} size)
  math(EXPR bytes "${bytes} + ${size}")
endforeach()
if(NOT ids)
  return()
endif()

# The documentation is the program's: the folder is a link to its folder.
file(MAKE_DIRECTORY ${root}/usr/share/doc ${root}/DEBIAN)
file(CREATE_LINK ${CPACK_PACKAGE_NAME} ${root}/usr/share/doc/${name} SYMBOLIC)
run(${dpkg} --print-architecture)
string(STRIP "${out}" arch)
list(JOIN ids " " ids)
math(EXPR kib "(${bytes} + 1023) / 1024")
file(WRITE ${root}/DEBIAN/control "Package: ${name}
Source: ${CPACK_PACKAGE_NAME}
Version: ${CPACK_PACKAGE_VERSION}
Architecture: ${arch}
Maintainer: ${CPACK_PACKAGE_CONTACT}
Installed-Size: ${kib}
Depends: ${CPACK_PACKAGE_NAME} (= ${CPACK_PACKAGE_VERSION})
Section: debug
Priority: optional
Description: debug symbols for ${CPACK_PACKAGE_NAME}
Auto-Built-Package: debug-symbols
Package-Type: ddeb
Build-Ids: ${ids}
")
file(WRITE ${root}/DEBIAN/md5sums "${sums}")
file(CHMOD ${root}/DEBIAN/control ${root}/DEBIAN/md5sums
     PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
file(MAKE_DIRECTORY ${CPACK_PACKAGE_DIRECTORY})
run(${dpkg_deb} --root-owner-group --build ${root}
    ${CPACK_PACKAGE_DIRECTORY}/${name}_${CPACK_PACKAGE_VERSION}_${arch}.ddeb)
