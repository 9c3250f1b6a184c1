# What a package of Tesel holds beyond the programs: the copyright file and the package's
# changelog, a manual page for each program, the AppStream metainfo; and CPack's Debian package
# of it all. The package is built by packaging/build-deb, which configures a tree of its own with
# Debian's hardening flags and the prefix /usr:
#
#   packaging/build-deb build/package     # build/package/tesel_VERSION-REVISION_ARCH.deb

# Debian keeps manual pages and changelogs compressed, without a name or time in the header, so
# that two builds of one source give the same bytes.
find_program(TESEL_GZIP gzip)
set(_compressed ${CMAKE_BINARY_DIR}/compressed)
function(tesel_compressed source out_var)
  get_filename_component(name ${source} NAME)
  if(TESEL_GZIP)
    add_custom_command(
      OUTPUT ${_compressed}/${name}.gz
      COMMAND ${CMAKE_COMMAND} -E copy ${source} ${_compressed}/${name}
      COMMAND ${TESEL_GZIP} -9nf ${_compressed}/${name}
      DEPENDS ${source}
      COMMENT "Compressing ${name}"
      VERBATIM)
    set(${out_var} ${_compressed}/${name}.gz PARENT_SCOPE)
  else()
    set(${out_var} ${source} PARENT_SCOPE)
  endif()
endfunction()

set(_doc ${CMAKE_INSTALL_DATADIR}/doc/tesel)
# Machine-readable, with the licences' short texts and a pointer to Debian's full copies.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright DESTINATION ${_doc})
tesel_compressed(${PROJECT_SOURCE_DIR}/packaging/changelog.Debian _changelog)
install(FILES ${_changelog} DESTINATION ${_doc})

# Manual pages carry the project's version.
set(_man_out ${CMAKE_BINARY_DIR}/man)
set(_man_files)
foreach(page tesel.1 tesel-batch.1)
  configure_file(${PROJECT_SOURCE_DIR}/man/${page} ${_man_out}/${page} @ONLY)
  tesel_compressed(${_man_out}/${page} _page)
  list(APPEND _man_files ${_page})
endforeach()
add_custom_target(tesel_package_docs ALL DEPENDS ${_man_files} ${_changelog})
install(FILES ${_man_files} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(TESEL_METAINFO ${CMAKE_BINARY_DIR}/packaging/org.tesel.Tesel.metainfo.xml)
configure_file(${PROJECT_SOURCE_DIR}/packaging/tesel.metainfo.xml.in ${TESEL_METAINFO} @ONLY)
install(FILES ${TESEL_METAINFO} DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# The Debian package. Its library dependencies are read from the programs (dpkg-shlibdeps);
# Qt's plugins are not linked, so they are named: the window's platform plugin, and the readers
# and writers of TIFF and WebP. The revision after the version is the package's own: it starts
# again at 1 with every version and must match the top entry of packaging/changelog.Debian.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tesel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_PACKAGE_VENDOR "The Tesel developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "segment colour photographs by region growing")
# Debian shows the description as it is written: lines of at most 79 characters.
set(CPACK_PACKAGE_DESCRIPTION
    "Tesel cuts a photograph into tiles of 20 x 20 pixels, grows one region in
every tile, joins neighbouring tiles whose regions look alike and repaints
every grown pixel with a colour that stands for its region. The work runs as
five GPU kernels, on NVIDIA GPUs or on Tesel's own CPU device.
.
This package holds the window program tesel and the console program
tesel-batch.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "The Tesel developers <developers@tesel.org>")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, qt6-image-formats-plugins")
# Only a tree of packaging/build-deb makes the package: from another, the programs would lack
# the hardening flags, and under another prefix than /usr the module would land in /usr/lib/tesel,
# where CPack takes it for a public library and has the package run ldconfig.
option(TESEL_DEBIAN_PACKAGE_TREE "The tree packaging/build-deb configures for the Debian package"
       OFF)
set(CPACK_TESEL_PACKAGE_TREE ${TESEL_DEBIAN_PACKAGE_TREE})
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/packaging/CPackChecks.cmake)
include(CPack)
