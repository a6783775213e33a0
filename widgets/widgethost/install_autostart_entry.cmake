# Writes the autostart entry of tarn-widgets at install time, so the widget
# host starts with the session: into the user's own autostart folder for a
# prefix in the home folder, else the prefix's xdg/autostart. Run with
# TARN_AUTOSTART_IN, TARN_BINDIR, TARN_SYSCONFDIR and TARN_AUTOSTART_OUT set.
include("${CMAKE_CURRENT_LIST_DIR}/../../cmake/desktop_exec.cmake")
tarn_desktop_exec("${CMAKE_INSTALL_PREFIX}/${TARN_BINDIR}/tarn-widgets" TARN_EXEC TARN_TRY_EXEC)
configure_file("${TARN_AUTOSTART_IN}" "${TARN_AUTOSTART_OUT}" @ONLY)
set(home "$ENV{HOME}")
if(home AND CMAKE_INSTALL_PREFIX MATCHES "^${home}/")
  set(config "$ENV{XDG_CONFIG_HOME}")
  if(NOT config)
    set(config "${home}/.config")
  endif()
  set(autostart "${config}/autostart")
else()
  set(autostart "${CMAKE_INSTALL_PREFIX}/${TARN_SYSCONFDIR}/xdg/autostart")
endif()
file(INSTALL "${TARN_AUTOSTART_OUT}" DESTINATION "${autostart}")
