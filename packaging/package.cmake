# The Debian package (make package, or cpack -G DEB in the build):
# the programs in /usr/bin, the service unit, /etc/corvane/corvane.conf as
# a conffile, the example data in /usr/share/corvane, the system user.
# Included from the top CMakeLists.txt.

# cpack installs what is built and builds nothing itself (make package
# builds first): a package made while tests run never relinks a program
# under them.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY TRUE)

set(corvane_programs corvane pellomir tarnwick dataconv bbskernel command-processor corvane-status dosdoor corvane-run doorlink)
install(TARGETS ${corvane_programs} RUNTIME DESTINATION bin)
# dosdoor takes the FOSSIL driver and its door-end helper from its own directory.
install(FILES ${CMAKE_BINARY_DIR}/bin/CVFOSSIL.COM ${CMAKE_BINARY_DIR}/bin/DOOREND.COM ${CMAKE_BINARY_DIR}/bin/CVSHARE.COM DESTINATION bin)
# The web page bbskernel --web serves (its default --web-root when installed).
install(DIRECTORY ${CMAKE_BINARY_DIR}/bin/web/ DESTINATION share/corvane/web)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/examples/data/ DESTINATION share/corvane/data USE_SOURCE_PERMISSIONS
        PATTERN "*.asm" EXCLUDE)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/corvane.conf DESTINATION /etc/corvane PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/corvane.service DESTINATION lib/systemd/system)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/sysusers.conf DESTINATION lib/sysusers.d RENAME corvane.conf)
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/docs/decisions.md DESTINATION share/doc/corvane)

# The project's version is the one the programs show.
file(STRINGS ${CMAKE_SOURCE_DIR}/host/data/host_state.h version_line REGEX "VERSION = \"[0-9.]+\"")
string(REGEX MATCH "[0-9]+(\\.[0-9]+)+" corvane_version "${version_line}")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME corvane)
set(CPACK_PACKAGE_VERSION ${corvane_version})
set(CPACK_PACKAGE_CONTACT "Corvane sysop <root@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "door-game host for multi-line bulletin board systems")
set(CPACK_PACKAGE_DESCRIPTION "Corvane runs door games for the callers of a multi-line BBS: a BBS kernel with\ntelnet and rlogin caller lines, door-host nodes bridged to it, and a service\nthat runs and supervises them all from /etc/corvane/corvane.conf.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS dosbox)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser | systemd")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${CMAKE_SOURCE_DIR}/packaging/conffiles ${CMAKE_SOURCE_DIR}/packaging/postinst
    ${CMAKE_SOURCE_DIR}/packaging/prerm ${CMAKE_SOURCE_DIR}/packaging/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
