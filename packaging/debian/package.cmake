# The Debian package, made by CPack's DEB generator (`make package`). The
# Makefile configures that build for /usr with the program in /usr/games,
# as Debian places games, and with Debian's hardening flags.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME wirbulak)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGE_CONTACT "Wirbulak Zidaduziz developers <wirbulak@example.org>")
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "text-menu soundboard with Polish texts")
# The long description; CPack indents each line and marks the empty one.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Wirbulak Zidaduziz plays short spoken MP3 clips from a numbered menu in the
terminal: one picked at random, or one of 22 from a list. While a clip
plays, its title stands on the screen between two separator lines.

Spoken demo clips come with the package. Recordings of one's own take
their place clip by clip, from a folder named aud where the program is
started or from ~/.local/share/wirbulak/aud.")
# The shared libraries' packages, and SoX's player with its MP3 support.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "sox, libsox-fmt-mp3")
# For --device and --list-devices: SoX's PulseAudio driver, and pactl to ask
# the sound server for its outputs.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libsox-fmt-pulse, pulseaudio-utils")
set(CPACK_STRIP_FILES ON)
include(CPack)
