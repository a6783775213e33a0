# Writes tarn.desktop for the installed program and brings the desktop's list
# of link handlers up to date. Run at install time with TARN_DESKTOP_IN,
# TARN_BINDIR, TARN_DATADIR and TARN_ENTRY_OUT set.
#
# The entry names the program by its full path (a prefix such as ~/.local/bin
# need not be on PATH). The path is quoted only when it holds a character the
# Exec key reserves: xdg-open's generic mode takes the first word of Exec as it
# stands, so a quoted path is a path it cannot run.
set(program "${CMAKE_INSTALL_PREFIX}/${TARN_BINDIR}/tarn")
set(TARN_EXEC "${program}")
if(program MATCHES "[ \t\n\"'\\\\><~|&;$*?#()`%]")
  string(REGEX REPLACE "([\"`$\\\\])" "\\\\\\1" quoted "${program}")
  set(TARN_EXEC "\"${quoted}\"")
endif()
# The value is a string of the entry: a backslash is written twice, a percent sign is a field code.
string(REPLACE "\\" "\\\\" TARN_EXEC "${TARN_EXEC}")
string(REPLACE "%" "%%" TARN_EXEC "${TARN_EXEC}")
string(REPLACE "\\" "\\\\" TARN_TRY_EXEC "${program}")
configure_file("${TARN_DESKTOP_IN}" "${TARN_ENTRY_OUT}" @ONLY)
set(applications "${CMAKE_INSTALL_PREFIX}/${TARN_DATADIR}/applications")
file(INSTALL "${TARN_ENTRY_OUT}" DESTINATION "${applications}")
find_program(TARN_UPDATE_DESKTOP_DATABASE update-desktop-database)
if(TARN_UPDATE_DESKTOP_DATABASE)
  execute_process(COMMAND "${TARN_UPDATE_DESKTOP_DATABASE}" -q "${applications}")
endif()
