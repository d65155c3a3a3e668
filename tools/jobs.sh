# shellcheck shell=bash
# How many jobs the builds and the test runs use: every script that builds or runs ctest sources
# this file, so the figures are set here alone. Either may be given from outside.
#   UPDATER_BUILD_JOBS  compiler jobs of a build, and cases at once of a suite whose cases keep a
#                       processor busy (Wine, Node): one per processor
#   UPDATER_TEST_JOBS   cases at once of the native suites: their cases mostly wait (for answers,
#                       time-outs, other processes) and use about half a processor at one case per
#                       processor, so they run two per processor
UPDATER_BUILD_JOBS=${UPDATER_BUILD_JOBS:-$(nproc)}
UPDATER_TEST_JOBS=${UPDATER_TEST_JOBS:-$((2 * UPDATER_BUILD_JOBS))}
export UPDATER_BUILD_JOBS UPDATER_TEST_JOBS
