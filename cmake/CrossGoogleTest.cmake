# GoogleTest for a cross build. Debian's libgtest-dev holds libraries for the build machine only,
# so the sources of the googletest package (/usr/src/googletest) are built here with the cross
# compiler. They provide the same targets as find_package(GTest): GTest::gtest, GTest::gtest_main,
# GTest::gmock, GTest::gmock_main.
set(UPDATER_GOOGLETEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources for cross builds")
if(NOT EXISTS ${UPDATER_GOOGLETEST_SOURCE_DIR}/CMakeLists.txt)
  message(FATAL_ERROR "Cross build: no GoogleTest sources in ${UPDATER_GOOGLETEST_SOURCE_DIR} "
                      "(install the Debian package googletest)")
endif()
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
# std::thread-based threading, as the rest of the program.
set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
add_subdirectory(${UPDATER_GOOGLETEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
