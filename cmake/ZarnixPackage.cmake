# What the package carries besides the programs and their man pages: bash
# completion made from the programs' own command lines, the desktop entry,
# the icon, the AppStream metainfo and the Debian documents; then the
# package itself (`cmake --build build --target package` makes
# build/zarnix_VERSION_ARCH.deb).
set(ZARNIX_APP_ID io.github.zarnix.Zarnix)
set(ZARNIX_PACKAGE_MAINTAINER "The Zarnix developers <zarnix@example.org>"
    CACHE STRING "The package maintainer: a name and an address in angle brackets")
set(ZARNIX_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)
set(ZARNIX_PACKAGING_OUT ${CMAKE_BINARY_DIR}/packaging)

# Bash completion, one script per command-line program, written by
# zarnix-bash-completion (tests/completion) from the same CLI11 declaration
# the program parses.
set(completions)
foreach(program zarnix-cli zarnix-machine dudozav)
  set(script ${ZARNIX_PACKAGING_OUT}/completion/${program})
  add_custom_command(
    OUTPUT ${script}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${ZARNIX_PACKAGING_OUT}/completion
    COMMAND zarnix-bash-completion ${program} ${script}
    DEPENDS zarnix-bash-completion
    VERBATIM)
  list(APPEND completions ${script})
endforeach()
add_custom_target(bash-completion ALL DEPENDS ${completions})
install(FILES ${completions} DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
add_test(NAME BashCompletion
         COMMAND bash ${PROJECT_SOURCE_DIR}/tests/completion/check-bash-completion.sh ${ZARNIX_PACKAGING_OUT}/completion)
set_tests_properties(BashCompletion PROPERTIES LABELS cli TIMEOUT 60)

# The window program's desktop entry, icon and metainfo.
if(TARGET zarnix)
  install(FILES ${ZARNIX_PACKAGING_DIR}/${ZARNIX_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  configure_file(${ZARNIX_PACKAGING_DIR}/${ZARNIX_APP_ID}.metainfo.xml
                 ${ZARNIX_PACKAGING_OUT}/${ZARNIX_APP_ID}.metainfo.xml @ONLY)
  install(FILES ${ZARNIX_PACKAGING_OUT}/${ZARNIX_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
  foreach(size 16 32 48 64 128 256)
    install(FILES ${ZARNIX_PACKAGING_DIR}/icons/zarnix-${size}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME zarnix.png)
  endforeach()
  install(FILES ${ZARNIX_PACKAGING_DIR}/icons/zarnix.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
endif()

# The copyright and changelog documents Debian expects of every package.
set(ZARNIX_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/zarnix)
configure_file(${ZARNIX_PACKAGING_DIR}/changelog.in ${ZARNIX_PACKAGING_OUT}/changelog @ONLY)
add_custom_command(
  OUTPUT ${ZARNIX_PACKAGING_OUT}/changelog.gz
  COMMAND gzip -9 --no-name --keep --force ${ZARNIX_PACKAGING_OUT}/changelog
  DEPENDS ${ZARNIX_PACKAGING_OUT}/changelog
  VERBATIM)
add_custom_target(package-changelog ALL DEPENDS ${ZARNIX_PACKAGING_OUT}/changelog.gz)
install(FILES ${ZARNIX_PACKAGING_DIR}/copyright ${ZARNIX_PACKAGING_OUT}/changelog.gz DESTINATION ${ZARNIX_DOC_DIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zarnix)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${ZARNIX_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "disk defragmenter and system toolbox for FAT and NTFS volumes")
# CPack puts the summary above this as the synopsis line.
set(CPACK_PACKAGE_DESCRIPTION "Zarnix analyzes and defragments FAT12, FAT16, FAT32 and NTFS volumes:
fragmented files are made whole, then the volume is packed so that files
lie together at its start and the free space forms one run at its end.
It works inside a machine, a folder standing for one Windows PC whose
drives are volume images, partitions of disk images, virtual machine
disks, unmounted block devices or host folders.
.
The package holds the window program (zarnix), the command-line front end
(zarnix-cli), the machine tool (zarnix-machine) and the sibling program
(dudozav).")
# The libraries' packages come from the programs themselves
# (dpkg-shlibdeps); the checker of NTFS volumes is needed by `check`; the
# FAT checker and the VM disk tools only by the features that use them,
# which say which package to install when they are missing.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "ntfs-3g")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "dosfstools, qemu-utils")
include(CPack)

# The package made from this tree, its file list, desktop entry, metainfo
# and lintian's verdict.
if(TARGET zarnix)
  add_test(NAME DebianPackage COMMAND ${PROJECT_SOURCE_DIR}/scripts/check-package.sh ${CMAKE_BINARY_DIR})
  set_tests_properties(DebianPackage PROPERTIES LABELS cli TIMEOUT 180)
endif()
