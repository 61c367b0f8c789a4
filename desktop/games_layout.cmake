# CPack's step before the .deb is made: the programs move from /usr/bin to
# /usr/games, as Debian's policy has it for games, without the sections that
# plain strip leaves, and the desktop entry's commands name them there, since
# /usr/games is not on every session's PATH.
set(_root ${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX})
file(GLOB _programs ${_root}/bin/*)
file(MAKE_DIRECTORY ${_root}/games)
foreach(program ${_programs})
  get_filename_component(_name ${program} NAME)
  file(RENAME ${program} ${_root}/games/${_name})
  execute_process(COMMAND ${CPACK_OLDINTRO_STRIP} --remove-section=.comment --remove-section=.note
    ${_root}/games/${_name} COMMAND_ERROR_IS_FATAL ANY)
endforeach()
file(REMOVE_RECURSE ${_root}/bin)
set(_entry ${_root}/share/applications/oldintro.desktop)
file(READ ${_entry} _text)
string(REGEX REPLACE "(^|\n)Exec=" "\\1Exec=${CPACK_PACKAGING_INSTALL_PREFIX}/games/" _text "${_text}")
file(WRITE ${_entry} "${_text}")
