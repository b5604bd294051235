# Runs on the packages CPack has made, each unpacked and made again with dpkg-deb.
# - zelkor: CPack gives a package with shared objects under /usr/lib maintainer scripts that run
#   ldconfig; zelkor's libraries are private, found through the run path alone, so they go.
# - zelkor-dbgsym: CPack's md5sums name the files by their staging paths, and the package has no
#   documentation folder; as Debian's debug packages do, it links to zelkor's, which it depends on.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "\\.d?deb$")
    continue()
  endif()
  set(tree "${package}.tree")
  file(REMOVE_RECURSE "${tree}")
  execute_process(COMMAND dpkg-deb --raw-extract "${package}" "${tree}" COMMAND_ERROR_IS_FATAL ANY)
  if(package MATCHES "\\.deb$")
    file(REMOVE "${tree}/DEBIAN/postinst" "${tree}/DEBIAN/postrm")
  else()
    file(MAKE_DIRECTORY "${tree}/usr/share/doc")
    file(CREATE_LINK zelkor "${tree}/usr/share/doc/zelkor-dbgsym" SYMBOLIC)
    file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${tree}" "${tree}/usr/*")
    list(SORT files)
    set(md5sums "")
    foreach(file IN LISTS files)
      if(NOT IS_SYMLINK "${tree}/${file}")
        file(MD5 "${tree}/${file}" sum)
        string(APPEND md5sums "${sum}  ${file}\n")
      endif()
    endforeach()
    file(WRITE "${tree}/DEBIAN/md5sums" "${md5sums}")
  endif()
  execute_process(COMMAND dpkg-deb --root-owner-group --build "${tree}" "${package}" OUTPUT_QUIET
    COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE "${tree}")
endforeach()
