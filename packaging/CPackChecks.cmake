# A Debian package installs under /usr, and its paths (the library directory with its
# architecture, systemd's directories) are chosen when the tree is configured for that prefix.
if(CPACK_GENERATOR STREQUAL "DEB" AND NOT CPACK_NETINFO_INSTALL_PREFIX STREQUAL "/usr")
  message(FATAL_ERROR "a Debian package needs a tree configured with -DCMAKE_INSTALL_PREFIX=/usr "
    "(this one is for ${CPACK_NETINFO_INSTALL_PREFIX})")
endif()
