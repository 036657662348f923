# tessaloom_install_man_page(PAGE): installs PAGE (a groff file, section 1) as
# it is; a distribution's packaging compresses it when it wants to.
function(tessaloom_install_man_page page)
  install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endfunction()
