# Lays out the installation kit (cmake -P): KIT the kit directory, made
# afresh; SETUP the installer; PROGRAMS the files for bin/ (separated by '|');
# TABLES the table library; RESOURCE the body conversion's resource file
# (bin/res/C/); MKKITDATA the program that writes data/.  Ends with
# smtp_sizes: the kilobytes of bin/ and of data/, rounded up.  Copies keep
# the files' modes and times.
string(REPLACE "|" ";" PROGRAMS "${PROGRAMS}")
file(REMOVE_RECURSE ${KIT})
file(MAKE_DIRECTORY ${KIT}/bin/res/C)
file(COPY ${SETUP} DESTINATION ${KIT})
file(COPY ${PROGRAMS} ${TABLES} DESTINATION ${KIT}/bin)
file(COPY ${RESOURCE} DESTINATION ${KIT}/bin/res/C)
execute_process(COMMAND ${MKKITDATA} ${KIT}/data RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "mkkitdata failed: ${rc}")
endif()

function(kilobytes dir out)
  file(GLOB_RECURSE files LIST_DIRECTORIES false ${dir}/*)
  set(bytes 0)
  foreach(f ${files})
    file(SIZE ${f} size)
    math(EXPR bytes "${bytes} + ${size}")
  endforeach()
  math(EXPR kb "(${bytes} + 1023) / 1024")
  set(${out} ${kb} PARENT_SCOPE)
endfunction()
kilobytes(${KIT}/bin bin_kb)
kilobytes(${KIT}/data data_kb)
file(WRITE ${KIT}/smtp_sizes "${bin_kb} ${data_kb}")
