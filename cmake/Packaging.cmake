# A Debian package of the program, its command-line tools, desktop entry, icon and
# AppStream metadata: `cpack -G DEB` in the build directory (see README).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velmora)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Velmora developers")
set(CPACK_PACKAGE_CONTACT "The Velmora developers <developers@velmora.net>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "peer-to-peer file sharing with a media library")
set(CPACK_PACKAGE_DESCRIPTION
    "Search the network by keywords and media type, download from many sources at once, \
share what you have, and keep a media library of your downloads.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://www.velmora.net/")
# Library dependencies are read from the installed binaries.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The window needs a platform plugin, which no library names.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
set(CPACK_STRIP_FILES ON)
include(CPack)
