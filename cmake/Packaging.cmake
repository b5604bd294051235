# `make package`: a Debian package of what `cmake --install` installs, under /usr, into
# build/package/, stripped, with its debug information in a package of its own
# (zelkor-dbgsym_VERSION_ARCH.ddeb). Its dependencies are the libraries that dpkg-shlibdeps finds
# the binaries linked against; architecture and version come from dpkg and the project.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zelkor)
set(CPACK_PACKAGE_VENDOR "zelkor team")
set(CPACK_PACKAGE_CONTACT "zelkor team <team@zelkor.dev>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "client of the zelkor service and local MCP server for coding agents")
# Lines of the extended description stay under 80 columns.
set(CPACK_PACKAGE_DESCRIPTION
  "zelkor runs inside a git repository on the developer's machine. It reports
the agent telemetry recorded for a commit or a range, logs the developer in
through the browser, compares project state snapshots, writes project
memories, and serves as a local MCP server whose tools coding agents call.")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# CPack strips what it moves into the debug package; stripping first would leave it nothing.
set(CPACK_STRIP_FILES OFF)
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# zelkor's own libraries are in the package; dpkg-shlibdeps looks for them there.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CPACK_PACKAGING_INSTALL_PREFIX}/${ZELKOR_INSTALL_LIBDIR})
# The telemetry commands read the repository with git.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS git)
# The package's copyright and changelog (cmake/debian), which the staging script puts in place.
set(CPACK_ZELKOR_DEBIAN_DIR ${PROJECT_SOURCE_DIR}/cmake/debian)
file(STRINGS ${CPACK_ZELKOR_DEBIAN_DIR}/changelog changelog_head LIMIT_COUNT 1)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CPACK_ZELKOR_DEBIAN_DIR}/changelog)
if(NOT changelog_head MATCHES "^zelkor \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "cmake/debian/changelog begins with '${changelog_head}', not an entry for ${PROJECT_VERSION}")
endif()
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/DebianLayout.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/PackagingPostBuild.cmake)

include(CPack)
