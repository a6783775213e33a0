# Where the autostart entry of tarn-widgets goes for prefixes inside and
# outside the home folder, and the notice when sessions would not read it.
# Run with SOURCE_DIR and WORK set.
include("${SOURCE_DIR}/autostart_folder.cmake")
file(REMOVE_RECURSE "${WORK}")
set(ENV{HOME} "${WORK}/home")
set(ENV{XDG_CONFIG_HOME} "${WORK}/home/.config")
set(ENV{XDG_CONFIG_DIRS} "")

# The folder alone, as GNUInstallDirs places the configuration of system prefixes.
foreach(row "/usr|/etc/xdg/autostart|TRUE" "/|/etc/xdg/autostart|TRUE" "/opt/tarn|/etc/opt/tarn/xdg/autostart|FALSE"
        "/usr/local|/usr/local/etc/xdg/autostart|FALSE" "${WORK}/home/.local|${WORK}/home/.config/autostart|TRUE"
        "${WORK}/homeless|${WORK}/homeless/etc/xdg/autostart|FALSE")
  string(REPLACE "|" ";" row "${row}")
  list(GET row 0 prefix)
  list(GET row 1 expected)
  list(GET row 2 expected_read)
  tarn_autostart_folder("${prefix}" "etc" folder read)
  if(NOT folder STREQUAL expected OR NOT read STREQUAL expected_read)
    message(FATAL_ERROR "${prefix}: ${folder} (${read}), expected ${expected} (${expected_read})")
  endif()
endforeach()

# Installed for real: where the entry lands, and whether the install says that sessions will not start it.
function(install_entry prefix config_dirs expected_folder expect_notice)
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -E env "HOME=${WORK}/home" "XDG_CONFIG_HOME=${WORK}/home/.config"
            "XDG_CONFIG_DIRS=${config_dirs}"
            "${CMAKE_COMMAND}" "-DCMAKE_INSTALL_PREFIX=${prefix}" "-DTARN_AUTOSTART_IN=${SOURCE_DIR}/tarn-widgets.desktop.in"
            "-DTARN_AUTOSTART_OUT=${WORK}/out/tarn-widgets.desktop" -DTARN_BINDIR=bin -DTARN_SYSCONFDIR=etc
            -P "${SOURCE_DIR}/install_autostart_entry.cmake"
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${prefix}: the install failed: ${err}")
  endif()
  if(NOT EXISTS "${expected_folder}/tarn-widgets.desktop")
    message(FATAL_ERROR "${prefix}: no entry in ${expected_folder}")
  endif()
  file(READ "${expected_folder}/tarn-widgets.desktop" entry)
  string(FIND "${entry}" "TryExec=${prefix}/bin/tarn-widgets\n" at)
  if(at LESS 0)
    message(FATAL_ERROR "${prefix}: the entry does not run ${prefix}/bin/tarn-widgets:\n${entry}")
  endif()
  string(FIND "${err}" "sezení nečtou" noticed)
  if(expect_notice AND noticed LESS 0)
    message(FATAL_ERROR "${prefix}: nothing said of ${expected_folder}, which sessions do not read")
  elseif(NOT expect_notice AND NOT noticed LESS 0)
    message(FATAL_ERROR "${prefix}: a notice although sessions read ${expected_folder}: ${err}")
  endif()
endfunction()

install_entry("${WORK}/home/.local" "" "${WORK}/home/.config/autostart" FALSE)
install_entry("${WORK}/prefix" "" "${WORK}/prefix/etc/xdg/autostart" TRUE)
install_entry("${WORK}/system" "/etc/xdg:${WORK}/system/etc/xdg/" "${WORK}/system/etc/xdg/autostart" FALSE)
file(REMOVE_RECURSE "${WORK}")
