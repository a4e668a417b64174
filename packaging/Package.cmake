# The Debian packages, one per install component (Ship.cmake): orvelle for
# the monitoring PC, orvelle-client for an operator's PC, orvelle-common with
# what both need. They install side by side or alone.
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL service client common)
set(CPACK_PACKAGE_NAME orvelle)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Orvelle)
set(CPACK_PACKAGE_CONTACT "Orvelle developers <dev@orvelle.invalid>")
set(CPACK_PACKAGING_INSTALL_PREFIX /opt/orvelle)
set(CPACK_CUSTOM_INSTALL_VARIABLES "ORV_PACKAGE_CONF_DIR=/etc/orvelle")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# libLumacast.so comes with orvelle-common, on which both others depend.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/bin)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
set(CPACK_STRIP_FILES TRUE)

set(orv_common_depends "orvelle-common (= ${PROJECT_VERSION})")
# Before the split one package named orvelle held every file; the new
# packages take theirs over from it.
set(orv_takes_over "orvelle (<< 1.3.1~)")

set(CPACK_DEBIAN_SERVICE_PACKAGE_NAME orvelle)
set(CPACK_DEBIAN_SERVICE_PACKAGE_DEPENDS "adduser, ${orv_common_depends}")
set(CPACK_DEBIAN_SERVICE_DESCRIPTION "equipment-room monitoring service
Service polls the environment controller of an equipment room on a serial
line, keeps the parameter and operator records and serves the operators'
clients and the live camera picture. orvctl is the command-line client,
lcast the live picture's command-line host, ctlsim a controller simulator
and Purger removes the service. Installed under /opt/orvelle/bin as the
systemd unit Service.service, settings in /etc/orvelle/config.ini.")
set(CPACK_DEBIAN_SERVICE_PACKAGE_CONTROL_EXTRA
    ${CMAKE_CURRENT_SOURCE_DIR}/debian/orvelle/postinst
    ${CMAKE_CURRENT_SOURCE_DIR}/debian/orvelle/prerm
    ${CMAKE_CURRENT_SOURCE_DIR}/debian/orvelle/postrm)

set(CPACK_DEBIAN_CLIENT_PACKAGE_NAME orvelle-client)
set(CPACK_DEBIAN_CLIENT_PACKAGE_DEPENDS "${orv_common_depends}")
set(CPACK_DEBIAN_CLIENT_PACKAGE_REPLACES "${orv_takes_over}")
# The desktop client draws its Chinese texts with a CJK font and its icon
# with Qt's SVG engine; without them it runs, but shows boxes and no icon.
set(CPACK_DEBIAN_CLIENT_PACKAGE_RECOMMENDS "fonts-wqy-zenhei, libqt6svg6")
set(CPACK_DEBIAN_CLIENT_DESCRIPTION "equipment-room monitoring desktop client
The operator's desktop program of the Orvelle monitoring service: login,
the controller's readings with their refresh, set-points and the alarm
telephone, user management and the live camera picture. Connects to the
service named in /etc/orvelle/config.ini (this machine's by default) or in
the operator's own ~/.config/orvelle/client.ini.")

set(CPACK_DEBIAN_COMMON_PACKAGE_NAME orvelle-common)
set(CPACK_DEBIAN_COMMON_PACKAGE_REPLACES "${orv_takes_over}")
set(CPACK_DEBIAN_COMMON_DESCRIPTION "equipment-room monitoring, common files
The live picture library libLumacast.so, which both the Orvelle monitoring
service and its desktop client load, and the settings file
/etc/orvelle/config.ini that the programs of /opt/orvelle/bin share.")
set(CPACK_DEBIAN_COMMON_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_SOURCE_DIR}/debian/orvelle-common/conffiles)

include(CPack)
