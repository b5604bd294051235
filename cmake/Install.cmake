# What `cmake --install` puts under the prefix: the executable, its libraries in a private
# folder found through a run path relative to the executable (so that the installed tree works
# wherever it lands and never reaches into the build folder), the shell completions where bash,
# zsh and fish look under the prefix, and the manual page. The dev service is not installed.
include(GNUInstallDirs)

# The libraries are zelkor's own, without headers or a stable interface: a folder of their own
# keeps them off the linker's path and clear of other programs' libraries.
set(ZELKOR_INSTALL_LIBDIR lib/zelkor)
set(ZELKOR_LIBRARIES
  zelkor_foundation zelkor_host zelkor_http zelkor_entire zelkor_snapshot_delta zelkor_device_login
  zelkor_memory_writer zelkor_cli)

set_target_properties(${ZELKOR_LIBRARIES} PROPERTIES INSTALL_RPATH "$ORIGIN")
set_target_properties(zelkor PROPERTIES INSTALL_RPATH "$ORIGIN/../${ZELKOR_INSTALL_LIBDIR}")

install(TARGETS zelkor RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS ${ZELKOR_LIBRARIES} LIBRARY DESTINATION ${ZELKOR_INSTALL_LIBDIR})
install(FILES ${ZELKOR_DOCS_DIR}/bash/zelkor DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
install(FILES ${ZELKOR_DOCS_DIR}/zsh/_zelkor DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/site-functions)
install(FILES ${ZELKOR_DOCS_DIR}/fish/zelkor.fish DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d)
install(FILES ${ZELKOR_DOCS_DIR}/man/zelkor.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
