# Signs the Windows programs with Authenticode (osslsigncode, SHA-256) when a certificate is given.
# CPack runs this script at three points of `cpack -G ZIP` / `cpack -G NSIS` (windows/CMakeLists.txt):
#   - before packing (CPACK_PRE_BUILD_SCRIPTS): every .exe installed into CPack's staging folder,
#     so that the ZIP and the installer carry the signed Updater.exe and updater-cli.exe;
#   - makensis, through !uninstfinalize and !finalize: the uninstaller that the installer writes,
#     and the installer itself, each as soon as makensis has made it (-DUPDATER_SIGN_FILE=<file>).
#
# The certificate comes from the environment, never from the build's settings or a command line:
#   UPDATER_SIGN_PKCS12         the PKCS#12 file with the signing certificate, its chain and key
#   UPDATER_SIGN_PASSWORD_FILE  a file whose first line is that file's password
#   UPDATER_SIGN_TIMESTAMP_URL  optional: an RFC 3161 time-stamping server, so that the signature
#                               stays valid after the certificate expires
# Without UPDATER_SIGN_PKCS12 nothing is signed. osslsigncode reads the password from the file
# itself (-readpass), so it never appears in a process list or a log.
#
# The caller passes UPDATER_SIGN_DESCRIPTION and UPDATER_SIGN_URL (the signature's program name
# and its "more information" link) with -D, or CPack's configuration has them.

set(pkcs12 "$ENV{UPDATER_SIGN_PKCS12}")
if(pkcs12 STREQUAL "")
  if(NOT DEFINED UPDATER_SIGN_FILE)
    message(STATUS "Not signing the Windows programs: UPDATER_SIGN_PKCS12 names no certificate")
  endif()
  return()
endif()
set(password_file "$ENV{UPDATER_SIGN_PASSWORD_FILE}")
if(NOT EXISTS "${pkcs12}")
  message(FATAL_ERROR "UPDATER_SIGN_PKCS12: no such file: ${pkcs12}")
endif()
if(password_file STREQUAL "" OR NOT EXISTS "${password_file}")
  message(FATAL_ERROR "UPDATER_SIGN_PASSWORD_FILE must name the file with the password of ${pkcs12}")
endif()
find_program(UPDATER_OSSLSIGNCODE osslsigncode)
if(NOT UPDATER_OSSLSIGNCODE)
  message(FATAL_ERROR "osslsigncode is not installed; it signs the Windows programs when "
                      "UPDATER_SIGN_PKCS12 is set (Debian: apt-get install osslsigncode)")
endif()

if(DEFINED UPDATER_SIGN_FILE)
  set(files "${UPDATER_SIGN_FILE}")
else()
  file(GLOB_RECURSE files "${CPACK_TEMPORARY_DIRECTORY}/*.exe")
  set(UPDATER_SIGN_DESCRIPTION "${CPACK_NSIS_DISPLAY_NAME}")
  set(UPDATER_SIGN_URL "${CPACK_PACKAGE_HOMEPAGE_URL}")
  if(NOT files)
    message(FATAL_ERROR "No program to sign in ${CPACK_TEMPORARY_DIRECTORY}")
  endif()
endif()
set(timestamp)
if(NOT "$ENV{UPDATER_SIGN_TIMESTAMP_URL}" STREQUAL "")
  set(timestamp -ts "$ENV{UPDATER_SIGN_TIMESTAMP_URL}")
endif()

foreach(file IN LISTS files)
  # osslsigncode writes a new file; the signed one then takes the place of the unsigned one.
  file(REMOVE "${file}.signed")
  execute_process(COMMAND "${UPDATER_OSSLSIGNCODE}" sign -pkcs12 "${pkcs12}" -readpass "${password_file}"
                          -h sha256 -n "${UPDATER_SIGN_DESCRIPTION}" -i "${UPDATER_SIGN_URL}" ${timestamp}
                          -in "${file}" -out "${file}.signed"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    file(REMOVE "${file}.signed")
    message(FATAL_ERROR "osslsigncode could not sign ${file} (status ${rc}):\n${out}")
  endif()
  file(RENAME "${file}.signed" "${file}")
  message(STATUS "Signed ${file}")
endforeach()
