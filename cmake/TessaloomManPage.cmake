# tessaloom_install_man_page(TARGET PAGE): installs PAGE (a groff file, section 1)
# compressed, as Debian wants it, built along with TARGET.
find_program(GZIP_EXECUTABLE gzip REQUIRED)
function(tessaloom_install_man_page target page)
  get_filename_component(name ${page} NAME)
  set(compressed ${CMAKE_CURRENT_BINARY_DIR}/${name}.gz)
  # -n keeps name and time stamp out of the archive, so rebuilds give the same bytes.
  add_custom_command(OUTPUT ${compressed}
    COMMAND sh -c "\"$0\" -9n -c \"$1\" > \"$2\"" ${GZIP_EXECUTABLE} ${page} ${compressed}
    DEPENDS ${page}
    COMMENT "Compressing ${name}"
    VERBATIM)
  add_custom_target(${target}_man_page ALL DEPENDS ${compressed})
  add_dependencies(${target} ${target}_man_page)
  install(FILES ${compressed} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endfunction()
