# tarn_desktop_exec(PROGRAM OUT_EXEC OUT_TRY_EXEC): the Exec and TryExec values
# of a desktop entry that runs PROGRAM by its full path (a prefix such as
# ~/.local/bin need not be on PATH). The path is quoted only when it holds a
# character the Exec key reserves: xdg-open's generic mode takes the first
# word of Exec as it stands, so a quoted path is a path it cannot run.
function(tarn_desktop_exec program out_exec out_try_exec)
  set(exec "${program}")
  if(program MATCHES "[ \t\n\"'\\\\><~|&;$*?#()`%]")
    string(REGEX REPLACE "([\"`$\\\\])" "\\\\\\1" quoted "${program}")
    set(exec "\"${quoted}\"")
  endif()
  # The value is a string of the entry: a backslash is written twice, a percent sign is a field code.
  string(REPLACE "\\" "\\\\" exec "${exec}")
  string(REPLACE "%" "%%" exec "${exec}")
  string(REPLACE "\\" "\\\\" try_exec "${program}")
  set(${out_exec} "${exec}" PARENT_SCOPE)
  set(${out_try_exec} "${try_exec}" PARENT_SCOPE)
endfunction()
