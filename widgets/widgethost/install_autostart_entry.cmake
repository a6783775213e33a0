# Writes the autostart entry of tarn-widgets at install time, so the widget
# host starts with the session (autostart_folder.cmake says where). When
# sessions do not read that folder, says so, as `make install` does for the
# link handler. Run with TARN_AUTOSTART_IN, TARN_BINDIR, TARN_SYSCONFDIR and
# TARN_AUTOSTART_OUT set.
include("${CMAKE_CURRENT_LIST_DIR}/../../cmake/desktop_exec.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/autostart_folder.cmake")
tarn_desktop_exec("${CMAKE_INSTALL_PREFIX}/${TARN_BINDIR}/tarn-widgets" TARN_EXEC TARN_TRY_EXEC)
configure_file("${TARN_AUTOSTART_IN}" "${TARN_AUTOSTART_OUT}" @ONLY)
tarn_autostart_folder("${CMAKE_INSTALL_PREFIX}" "${TARN_SYSCONFDIR}" autostart read)
file(INSTALL "${TARN_AUTOSTART_OUT}" DESTINATION "${autostart}")
if(NOT read)
  message(NOTICE "${autostart} sezení nečtou: widgety se s přihlášením nespustí (viz README).")
endif()
