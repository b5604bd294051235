# `make package`: a Debian package of what `cmake --install` installs, under /usr, into
# build/package/. Its dependencies are the libraries that dpkg-shlibdeps finds the binaries
# linked against; architecture and version come from dpkg and the project.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zelkor)
set(CPACK_PACKAGE_VENDOR "zelkor team")
set(CPACK_PACKAGE_CONTACT "zelkor team <team@zelkor.dev>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "client of the zelkor service and local MCP server for coding agents")
set(CPACK_PACKAGE_DESCRIPTION
  "zelkor runs inside a git repository on the developer's machine. It reports the agent telemetry \
recorded for a commit, logs the developer in through the browser, compares project state \
snapshots, writes project memories, and serves as a local MCP server whose tools coding agents \
call.")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# zelkor's own libraries are in the package; dpkg-shlibdeps looks for them there.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CPACK_PACKAGING_INSTALL_PREFIX}/${ZELKOR_INSTALL_LIBDIR})
# The telemetry commands read the repository with git.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS git)
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/DebianLayout.cmake)

include(CPack)
