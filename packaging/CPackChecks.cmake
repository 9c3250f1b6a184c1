# Read by cpack before it makes a package (CPACK_PROJECT_CONFIG_FILE).
if(NOT CPACK_TESEL_PACKAGE_TREE)
  message(FATAL_ERROR "Tesel's Debian package is made by packaging/build-deb, in a tree of its "
                      "own (hardening flags, prefix /usr)")
endif()
