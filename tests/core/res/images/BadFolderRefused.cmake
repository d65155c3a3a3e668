# Makes a folder of images with one fault (FAULT = length | tag), then expects both the image tool's
# check and a configure of the project with UPDATER_FIRMWARE_DIR at that folder to refuse it with
# a message naming the file and the fault.
file(REMOVE_RECURSE ${WORK_DIR})
set(folder ${WORK_DIR}/images)
execute_process(COMMAND ${TOOL} generate ${folder} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "generating a good folder failed: ${rc}")
endif()
execute_process(COMMAND ${TOOL} check ${folder} RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "a good folder was refused: ${err}")
endif()

if(FAULT STREQUAL "length")
  # 144.bin one byte short.
  execute_process(COMMAND truncate -s 1941503 ${folder}/144.bin RESULT_VARIABLE rc)
  set(expected "144.bin: wrong length 1941503 bytes, expected 1941504")
elseif(FAULT STREQUAL "tag")
  # 143.bin with the tag "1.13" in place of "1.12" (1679360 - 32 = 1679328).
  execute_process(COMMAND ${CMAKE_COMMAND} -E echo_append "1.13"
                  COMMAND dd of=${folder}/143.bin bs=1 seek=1679328 conv=notrunc status=none
                  RESULT_VARIABLE rc)
  set(expected "143.bin: wrong version tag \"1.13\", expected \"1.12\"")
else()
  message(FATAL_ERROR "unknown FAULT ${FAULT}")
endif()
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "could not put the fault into the folder: ${rc}")
endif()

execute_process(COMMAND ${TOOL} check ${folder} RESULT_VARIABLE rc ERROR_VARIABLE err)
if(rc EQUAL 0)
  message(FATAL_ERROR "the tool accepted a folder with a wrong ${FAULT}")
endif()
string(FIND "${err}" "${expected}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "the tool's message lacks '${expected}':\n${err}")
endif()

execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/build -G ${GENERATOR}
                        -DUPDATER_FIRMWARE_DIR=${folder} -DUPDATER_BUILD_TESTS=OFF
                        -DUPDATER_BUILD_BENCHMARKS=OFF
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(rc EQUAL 0)
  message(FATAL_ERROR "configuring with a wrong ${FAULT} in UPDATER_FIRMWARE_DIR succeeded")
endif()
# CMake wraps long message lines; compare with all white space folded.
string(REGEX REPLACE "[ \t\r\n]+" " " folded "${err}")
string(FIND "${folded}" "${expected}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "the configure error lacks '${expected}':\n${err}")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
message(STATUS "refused as expected: ${expected}")
