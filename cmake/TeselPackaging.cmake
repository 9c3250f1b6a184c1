# What a package of Tesel holds beyond the programs: the licence, a manual page for each
# program, the AppStream metainfo; and CPack's Debian package of it all:
#
#   cmake --build build/release --target package     # build/release/tesel_VERSION_ARCH.deb

set(_doc ${CMAKE_INSTALL_DATADIR}/doc/tesel)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${_doc} RENAME copyright)

# Manual pages carry the project's version; Debian keeps them compressed.
find_program(TESEL_GZIP gzip)
set(_man_out ${CMAKE_BINARY_DIR}/man)
set(_man_files)
foreach(page tesel.1 tesel-batch.1)
  configure_file(${PROJECT_SOURCE_DIR}/man/${page} ${_man_out}/${page} @ONLY)
  if(TESEL_GZIP)
    add_custom_command(
      OUTPUT ${_man_out}/${page}.gz
      COMMAND ${TESEL_GZIP} -9nf -k ${_man_out}/${page}
      DEPENDS ${_man_out}/${page}
      COMMENT "Compressing the manual page ${page}"
      VERBATIM)
    list(APPEND _man_files ${_man_out}/${page}.gz)
  else()
    list(APPEND _man_files ${_man_out}/${page})
  endif()
endforeach()
add_custom_target(tesel_man ALL DEPENDS ${_man_files})
install(FILES ${_man_files} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(TESEL_METAINFO ${CMAKE_BINARY_DIR}/packaging/org.tesel.Tesel.metainfo.xml)
configure_file(${PROJECT_SOURCE_DIR}/packaging/tesel.metainfo.xml.in ${TESEL_METAINFO} @ONLY)
install(FILES ${TESEL_METAINFO} DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# The Debian package. Its library dependencies are read from the programs (dpkg-shlibdeps);
# Qt's plugins are not linked, so they are named: the window's platform plugin, and the readers
# and writers of TIFF and WebP.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tesel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Tesel developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "segment colour photographs by region growing")
set(CPACK_PACKAGE_DESCRIPTION
    "Tesel cuts a photograph into tiles of 20 x 20 pixels, grows one region in every tile, joins
neighbouring tiles whose regions look alike and repaints every grown pixel with a colour that
stands for its region. The work runs as five GPU kernels, on NVIDIA GPUs or on Tesel's own CPU
device. It holds the window program tesel and the console program tesel-batch.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "The Tesel developers <tesel@localhost>")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, qt6-image-formats-plugins")
include(CPack)

# The package as a user gets it: built into a throwaway folder, unpacked, checked and run.
find_program(TESEL_DPKG_DEB dpkg-deb)
# A package is made from an optimised build; a sanitised one only makes the check slow.
if(TESEL_BUILD_TESTS AND TESEL_BUILD_APP AND TESEL_DPKG_DEB AND NOT TESEL_SANITIZE)
  add_test(NAME Package.DebianPackage
           COMMAND ${PROJECT_SOURCE_DIR}/tests/package/check-deb ${CMAKE_BINARY_DIR})
  # 3 s, but it compresses and unpacks the whole package: past 30 s on a machine short of memory.
  set_tests_properties(Package.DebianPackage PROPERTIES TIMEOUT 60)
endif()
