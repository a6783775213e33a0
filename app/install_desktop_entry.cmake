# Writes tarn.desktop for the installed program and brings the desktop's list
# of link handlers up to date. Run at install time with TARN_DESKTOP_IN,
# TARN_BINDIR, TARN_DATADIR and TARN_ENTRY_OUT set.
set(program "${CMAKE_INSTALL_PREFIX}/${TARN_BINDIR}/tarn")
include("${CMAKE_CURRENT_LIST_DIR}/../cmake/desktop_exec.cmake")
tarn_desktop_exec("${program}" TARN_EXEC TARN_TRY_EXEC)
# xdg-open's generic mode splits Exec at spaces and ignores quotes: no form of
# such a path reaches the program through it (gio and the desktops do).
if(TARN_EXEC MATCHES "^\"")
  message(NOTICE "Cesta ${program} potřebuje v tarn.desktop uvozovky: xdg-open bez pracovního prostředí "
                 "odkazy tarn:// neotevře, gio open ano (viz README).")
endif()
configure_file("${TARN_DESKTOP_IN}" "${TARN_ENTRY_OUT}" @ONLY)
set(applications "${CMAKE_INSTALL_PREFIX}/${TARN_DATADIR}/applications")
file(INSTALL "${TARN_ENTRY_OUT}" DESTINATION "${applications}")
# file(INSTALL) stages under DESTDIR by itself; the database must be the staged one too.
find_program(TARN_UPDATE_DESKTOP_DATABASE update-desktop-database)
if(TARN_UPDATE_DESKTOP_DATABASE)
  execute_process(COMMAND "${TARN_UPDATE_DESKTOP_DATABASE}" -q "$ENV{DESTDIR}${applications}")
endif()
