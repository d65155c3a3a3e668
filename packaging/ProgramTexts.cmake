# The program's own texts that the packages show, read from res/ so that they are kept in one
# place: the caption (string 112 of the string table, in res/Strings.cpp) names the program in
# menus and installers, and the about box's notice (res/Strings.h) is its one-line summary.

# updater_program_texts(<source-root>): sets UPDATER_APP_CAPTION and UPDATER_APP_SUMMARY (the
# notice without its closing full stop) in the caller's scope. Stops configuring when a text
# cannot be read, or holds a character that the desktop entry, the AppStream file or the
# installer script would need to escape. Editing either file configures again.
function(updater_program_texts root)
  set(strings_cpp ${root}/core/res/Strings.cpp)
  set(strings_h ${root}/core/res/Strings.h)
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               ${strings_cpp} ${strings_h})

  # The table holds strings 101, 102, ... in order: string 112 is its twelfth literal.
  file(READ ${strings_cpp} source)
  string(REGEX MATCH "kStringTable\\[[^]]*\\] *= *{[^}]*}" table "${source}")
  string(REGEX REPLACE "//[^\n]*" "" table "${table}")
  string(REGEX MATCHALL "\"([^\"\\\\]|\\\\.)*\"" literals "${table}")
  list(LENGTH literals count)
  if(count LESS 12)
    message(FATAL_ERROR "Cannot read string 112 from the string table in ${strings_cpp}")
  endif()
  list(GET literals 11 caption)
  string(REGEX REPLACE "^\"(.*)\"$" "\\1" caption "${caption}")

  file(READ ${strings_h} header)
  if(NOT header MATCHES "ABOUT_NOTICE_TEXT *= *\"([^\"]*)\"")
    message(FATAL_ERROR "Cannot read ABOUT_NOTICE_TEXT from ${strings_h}")
  endif()
  string(REGEX REPLACE "\\.$" "" summary "${CMAKE_MATCH_1}")

  foreach(text IN ITEMS "${caption}" "${summary}")
    if(text STREQUAL "" OR text MATCHES "[\\\\&<>\"$;]")
      message(FATAL_ERROR "Program text for the packages is empty or needs escaping: '${text}'")
    endif()
  endforeach()
  set(UPDATER_APP_CAPTION "${caption}" PARENT_SCOPE)
  set(UPDATER_APP_SUMMARY "${summary}" PARENT_SCOPE)
endfunction()
