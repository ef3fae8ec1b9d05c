# Run by `cmake --install` after the program and its icons are in place (see CMakeLists.txt):
# the desktop entry, written for the prefix it is installed into, then the desktop's caches.
# Set by the caller: QEL_APP_ID, QEL_BINDIR, QEL_DATADIR, QEL_ENTRY_TEMPLATE, QEL_STAGE_DIR.

foreach(var QEL_BINDIR QEL_DATADIR)
  if(IS_ABSOLUTE "${${var}}")
    set(${var}_FULL "${${var}}")
  else()
    set(${var}_FULL "${CMAKE_INSTALL_PREFIX}/${${var}}")
  endif()
endforeach()

# Exec names the installed program by its full path: ~/.local/bin is often not on PATH. Quoted as
# the autostart entry quotes it (platform/linux/xdg_autostart.cpp): inside double quotes '"', '`',
# '$' and '\' take a backslash and '%' is doubled; then the string-value escape of '\'.
set(program "${QEL_BINDIR_FULL}/qel-desktop")
string(REPLACE "\\" "\\\\" quoted "${program}")
string(REPLACE "\"" "\\\"" quoted "${quoted}")
string(REPLACE "`" "\\`" quoted "${quoted}")
string(REPLACE "$" "\\$" quoted "${quoted}")
string(REPLACE "%" "%%" quoted "${quoted}")
string(REPLACE "\\" "\\\\" QEL_EXEC "\"${quoted}\"")
if(program MATCHES "[\n\r\t]")
  message(FATAL_ERROR "the install folder's name holds a control character: ${program}")
endif()

file(READ "${QEL_ENTRY_TEMPLATE}" template)
string(CONFIGURE "${template}" entry @ONLY)
set(staged "${QEL_STAGE_DIR}/${QEL_APP_ID}.desktop")
file(WRITE "${staged}" "${entry}")
file(INSTALL DESTINATION "${QEL_DATADIR_FULL}/applications" TYPE FILE FILES "${staged}")

# A package's own scripts refresh the caches where it is unpacked, not here.
if("$ENV{DESTDIR}" STREQUAL "")
  find_program(QEL_ICON_CACHE_TOOL gtk-update-icon-cache)
  find_program(QEL_DESKTOP_DB_TOOL update-desktop-database)
  if(QEL_ICON_CACHE_TOOL)
    message(STATUS "Refreshing the icon cache of ${QEL_DATADIR_FULL}/icons/hicolor")
    # -t: a user's own hicolor folder has no index.theme
    execute_process(COMMAND "${QEL_ICON_CACHE_TOOL}" -q -t -f "${QEL_DATADIR_FULL}/icons/hicolor" RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(WARNING "The icon cache was not refreshed (${rc}): the menu may show the icon only after the next login")
    endif()
  endif()
  if(QEL_DESKTOP_DB_TOOL)
    message(STATUS "Refreshing the desktop entry cache of ${QEL_DATADIR_FULL}/applications")
    execute_process(COMMAND "${QEL_DESKTOP_DB_TOOL}" -q "${QEL_DATADIR_FULL}/applications" RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(WARNING "The desktop entry cache was not refreshed (${rc}): the menu may show the entry only after the next login")
    endif()
  endif()
endif()
