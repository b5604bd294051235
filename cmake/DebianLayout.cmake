# Runs in CPack's staging tree before the Debian package is made: Debian's zsh reads packaged
# completions from vendor-completions (site-functions is for /usr/local), Debian's manual pages
# and changelogs are compressed (without a time stamp, so that the package is reproducible), and
# every package has its copyright file.
set(root "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
file(MAKE_DIRECTORY "${root}/share/zsh/vendor-completions")
file(RENAME "${root}/share/zsh/site-functions/_zelkor" "${root}/share/zsh/vendor-completions/_zelkor")
file(REMOVE_RECURSE "${root}/share/zsh/site-functions")
execute_process(COMMAND gzip -9n "${root}/share/man/man1/zelkor.1" COMMAND_ERROR_IS_FATAL ANY)
set(doc "${root}/share/doc/zelkor")
file(MAKE_DIRECTORY "${doc}")
file(COPY_FILE "${CPACK_ZELKOR_DEBIAN_DIR}/copyright" "${doc}/copyright")
execute_process(COMMAND gzip -9nc "${CPACK_ZELKOR_DEBIAN_DIR}/changelog" OUTPUT_FILE "${doc}/changelog.gz"
  COMMAND_ERROR_IS_FATAL ANY)
