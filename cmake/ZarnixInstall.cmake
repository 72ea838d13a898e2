# Installing the programs with their man pages. The pages are made at
# build time from each program's --help and --version (help2man), with a
# section holding the --help of each command, so they cannot drift from
# the programs.
include(GNUInstallDirs)
find_program(HELP2MAN help2man REQUIRED)

set(ZARNIX_MAN_DIR ${CMAKE_BINARY_DIR}/man)
file(MAKE_DIRECTORY ${ZARNIX_MAN_DIR})

# zarnix_man_page(target "one-line description" [command ...])
function(zarnix_man_page target description)
  set(page ${ZARNIX_MAN_DIR}/${target}.1)
  set(include ${ZARNIX_MAN_DIR}/${target}.h2m)
  set(commands ${ARGN})
  if(commands)
    add_custom_command(
      OUTPUT ${include}
      COMMAND ${PROJECT_SOURCE_DIR}/scripts/man-commands.sh $<TARGET_FILE:${target}> ${include} ${commands}
      DEPENDS ${target} ${PROJECT_SOURCE_DIR}/scripts/man-commands.sh
      VERBATIM)
    set(includeArgs --include=${include})
  else()
    file(WRITE ${include} "")
    set(includeArgs)
  endif()
  add_custom_command(
    OUTPUT ${page}
    COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY
            ${HELP2MAN} --no-info --section=1 --name=${description} ${includeArgs}
            --output=${page} $<TARGET_FILE:${target}>
    DEPENDS ${target} ${include}
    VERBATIM)
  # Installed compressed, as Debian's policy wants (man reads either).
  add_custom_command(
    OUTPUT ${page}.gz
    COMMAND gzip -9 --no-name --keep --force ${page}
    DEPENDS ${page}
    VERBATIM)
  add_custom_target(${target}-man ALL DEPENDS ${page}.gz)
  install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endfunction()

zarnix_man_page(zarnix-cli "analyze, defragment and check FAT and NTFS volumes"
                analyze defrag check drivetest erase list)
zarnix_man_page(zarnix-machine "create a Zarnix machine and manage its drives and registry"
                init add-drive remove-drive show boot reg lan recycle)
zarnix_man_page(dudozav "restart or shut down a Zarnix machine, or run its schedule check" r s c)
if(TARGET zarnix)
  zarnix_man_page(zarnix "the Zarnix window program")
endif()

# `man PROGRAM` works once installed: checked by installing into a scratch
# prefix and formatting each page there.
add_test(NAME ManPagesInstall
         COMMAND ${PROJECT_SOURCE_DIR}/scripts/check-man-install.sh ${CMAKE_BINARY_DIR}
                 zarnix-cli zarnix-machine dudozav)
set_tests_properties(ManPagesInstall PROPERTIES LABELS cli TIMEOUT 120)
