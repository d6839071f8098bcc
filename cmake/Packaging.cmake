# What an installation holds, and the Debian package built from it (scripts/package.sh):
#   <prefix>/bin/tavimora, <prefix>/bin/tavimora-data   (installed by their own folders)
#   <prefix>/share/tavimora/...                        the read-only resource folder
#   <prefix>/share/applications/tavimora.desktop       the desktop entry
#   <prefix>/share/icons/hicolor/256x256/apps/tavimora.png
# The programs find the resource folder as "../share/tavimora" from their own folder
# (base/app_paths), so any prefix works, /usr for the package.

# The resources the programs read at run time: icons, the default presets and security
# settings, and the default administrator's password hash. The logo's source is no resource.
install(DIRECTORY resources/ DESTINATION ${TAVIMORA_INSTALL_RESOURCE_SUBDIR}
        FILES_MATCHING PATTERN "*.png" PATTERN "*.ico" PATTERN "*.json" PATTERN "*.svg"
        PATTERN "logo" EXCLUDE)
install(FILES packaging/tavimora.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES resources/tavimoralogo.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps RENAME tavimora.png)

set(TAVIMORA_PACKAGE_MAINTAINER "Tavimora maintainers <maintainers@tavimora.invalid>"
    CACHE STRING "Maintainer named in the Debian package")

set(CPACK_PACKAGE_NAME tavimora)
set(CPACK_PACKAGE_VENDOR Dorvanel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Times the steps of eye operations from their video")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "Tavimora lets an eye surgeon time the steps of a cataract or vitreoretinal operation\n"
  "from its video, split by split, and follow their own performance across cases.\n"
  "Cases are kept as case tables, case files and trimmed videos in a per-user data\n"
  "directory, encrypted at rest behind a login. The package also holds tavimora-data,\n"
  "a command-line tool that checks and reads the encrypted records and exports cases.")
set(CPACK_PACKAGE_INSTALL_DIRECTORY tavimora)
set(CPACK_PACKAGE_CONTACT "${TAVIMORA_PACKAGE_MAINTAINER}")
# The build keeps debug information (the same flags as a development build); the package
# carries the programs without it.
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)

set(CPACK_DEBIAN_PACKAGE_NAME tavimora)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TAVIMORA_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Shared libraries (Qt, OpenCV, OpenSSL, libcrypt) are found by dpkg-shlibdeps; what the
# programs run or load without linking is named here: ffmpeg and ffprobe as child processes,
# and the fonts the window draws its labels and symbols with.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "ffmpeg, fonts-dejavu-core, fonts-noto-color-emoji, fonts-droid-fallback")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
