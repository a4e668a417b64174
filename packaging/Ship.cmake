# How a built program or module joins a Debian package. The packages are
# CPack components:
#   service  -> orvelle         the monitoring service and its tools
#   client   -> orvelle-client  the desktop client
#   common   -> orvelle-common  what both need: the video library, the settings
# Everything lands in the one program folder bin/ (RUNPATH $ORIGIN, so each
# finds the library beside itself and a copy of the folder works anywhere).

# orv_ship(TARGET COMPONENT): installs the target into bin/ with that
# component, when this build made it.
function(orv_ship target component)
  if(NOT TARGET ${target})
    return()
  endif()
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN")
  install(TARGETS ${target}
          RUNTIME DESTINATION bin COMPONENT ${component}
          LIBRARY DESTINATION bin COMPONENT ${component}
          ARCHIVE EXCLUDE_FROM_ALL)
  # The staged-install test checks exactly these files.
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    set_property(GLOBAL APPEND PROPERTY ORV_SHIPPED_PROGRAMS ${target})
  else()
    set_property(GLOBAL APPEND PROPERTY ORV_SHIPPED_LIBRARIES ${target})
  endif()
endfunction()

# orv_ship_unit(FILE COMPONENT [TARGET]): a systemd unit of the package, when
# the build made TARGET (if named). The package's maintainer scripts decide
# which units are enabled.
function(orv_ship_unit file component)
  if(ARGC GREATER 2 AND NOT TARGET ${ARGV2})
    return()
  endif()
  install(FILES ${file} DESTINATION ${ORV_SYSTEMD_UNIT_DIR} COMPONENT ${component}
          PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endfunction()

# orv_ship_link(NAME PROGRAM COMPONENT): /usr/bin/NAME, a link to the program
# in bin/ (the programs find their folder through /proc/self/exe, which
# resolves the link).
function(orv_ship_link name program component)
  if(NOT TARGET ${program})
    return()
  endif()
  set(link ${CMAKE_CURRENT_BINARY_DIR}/links/${name})
  file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/links)
  file(CREATE_LINK ${CMAKE_INSTALL_PREFIX}/bin/${program} ${link} SYMBOLIC)
  install(FILES ${link} DESTINATION /usr/bin COMPONENT ${component})
endfunction()

# orv_package_docs(COMPONENT PACKAGE): Debian's copyright and changelog.
function(orv_package_docs component package)
  install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/debian/copyright ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz
          DESTINATION /usr/share/doc/${package} COMPONENT ${component}
          PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endfunction()
