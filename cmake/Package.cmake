# The Debian package: `cpack -G DEB` in the build folder writes
# magicpacket_VERSION_ARCH.deb from the install rules, with /usr as its prefix.
set(CPACK_PACKAGE_NAME magicpacket)
set(CPACK_PACKAGE_VENDOR "The magicpacket developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Wake-on-LAN tool: window, sender and monitor")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Debian ships stripped programs (their debugging symbols go into a -dbgsym package).
set(CPACK_STRIP_FILES ON)

set(MAGICPACKET_MAINTAINER "The magicpacket developers <magicpacket@example.org>" CACHE STRING
    "The Debian package's Maintainer field")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${MAGICPACKET_MAINTAINER})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${MAGICPACKET_HOMEPAGE})
# The run-time dependencies are those of the programs' shared libraries, as dpkg-shlibdeps
# finds them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Directories the package creates get the usual 0755 whatever the umask of the build.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# The long description below the summary; CPack indents it as Debian wants.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"magicpacket wakes a computer over the network. It sends a Wake-on-LAN
magic packet (six bytes 0xFF, then the target's MAC address sixteen
times) as one UDP datagram, with broadcast permitted so that a subnet's
broadcast address works as well as a single host's address.

The package holds three programs: magicpacket, a window (Qt 6) with the
MAC, port and host fields and a log of every step of every send;
magicpacket-send, the command-line sender; and magicpacket-listen, a
monitor that names the MAC address of each magic packet it receives, or
says why a datagram is not one.")

include(CPack)
