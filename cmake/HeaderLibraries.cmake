# Header-only libraries from Debian packages, for every build of the programs that use them:
#   nlohmann-json (nlohmann-json3-dev)  nlohmann/json.hpp
#   CLI11         (libcli11-dev)        CLI/CLI.hpp
# Target updater_header_libraries adds only these two libraries' headers: a folder in the build
# tree holds a link to each one's own header folder. The cross build must not search /usr/include
# itself (it holds the C library's headers for Linux), so the folder is found there without the
# cross build's root path and never added whole.
if(TARGET updater_header_libraries)
  return()
endif()

set(header_libraries_dir ${PROJECT_BINARY_DIR}/header-libraries)
file(MAKE_DIRECTORY ${header_libraries_dir})
foreach(entry "nlohmann/json.hpp|nlohmann|nlohmann-json3-dev" "CLI/CLI.hpp|CLI|libcli11-dev")
  string(REPLACE "|" ";" entry "${entry}")
  list(GET entry 0 header)
  list(GET entry 1 folder)
  list(GET entry 2 package)
  string(MAKE_C_IDENTIFIER "UPDATER_${folder}_INCLUDE_DIR" variable)
  find_path(${variable} ${header} PATHS /usr/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  if(NOT ${variable})
    message(FATAL_ERROR "${header} not found: install the Debian package ${package} (tools/deps/toolchain.txt)")
  endif()
  file(CREATE_LINK ${${variable}}/${folder} ${header_libraries_dir}/${folder} SYMBOLIC)
endforeach()

add_library(updater_header_libraries INTERFACE)
target_include_directories(updater_header_libraries SYSTEM INTERFACE ${header_libraries_dir})
