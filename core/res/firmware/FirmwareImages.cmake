# Helpers for the firmware image build inputs; included by res/firmware and by the test that
# configures a small project against a bad image folder.

# updater_image_ids(<out-var> <source-root>): the image numbers the program carries, read from the
# g_CarriedImages table of device/FlashMap.h (its rows name the numbers of device/DeviceIdentity.h)
# so that the list is kept in one place.
function(updater_image_ids out root)
  file(READ ${root}/core/device/FlashMap.h header)
  file(READ ${root}/core/device/DeviceIdentity.h identity)
  string(REGEX MATCH "g_CarriedImages[^;]*;" table "${header}")
  string(REGEX MATCHALL "\\{([A-Z_0-9]+), *0x[0-9A-Fa-f]+, *\"[^\"]*\"\\}" rows "${table}")
  set(ids)
  foreach(row IN LISTS rows)
    string(REGEX REPLACE "^\\{([A-Z_0-9]+),.*" "\\1" id "${row}")
    if(NOT id MATCHES "^[0-9]+$")
      string(REGEX MATCH "constexpr int ${id} = ([0-9]+);" definition "${identity}")
      set(id ${CMAKE_MATCH_1})
    endif()
    if(id)
      list(APPEND ids ${id})
    endif()
  endforeach()
  list(LENGTH rows nRows)
  list(LENGTH ids nIds)
  if(NOT ids OR NOT nIds EQUAL nRows)
    message(FATAL_ERROR "Cannot read the image list (g_CarriedImages) from ${root}/core/device/FlashMap.h")
  endif()
  set(${out} ${ids} PARENT_SCOPE)
endfunction()

# updater_check_image_folder(<folder> <source-root> <scratch-dir>): builds the image tool for this
# machine and runs its check on folder; stops configuring with the tool's messages when an image is
# missing, has the wrong length or the wrong version tag.
function(updater_check_image_folder folder root scratch)
  try_run(run_result compile_result ${scratch}
          SOURCES ${root}/tools/imagegen/main.cpp ${root}/tools/imagegen/ImageFolder.cpp
                  ${root}/core/res/PlaceholderImages.cpp ${root}/core/protocol/Codec.cpp
          CMAKE_FLAGS "-DINCLUDE_DIRECTORIES=${root}\\;${root}/core"
          CXX_STANDARD 20
          CXX_STANDARD_REQUIRED ON
          COMPILE_OUTPUT_VARIABLE compile_output
          RUN_OUTPUT_VARIABLE run_output
          ARGS check "${folder}")
  if(NOT compile_result)
    message(FATAL_ERROR "Cannot build the image checker:\n${compile_output}")
  endif()
  if(NOT run_result EQUAL 0)
    message(FATAL_ERROR "UPDATER_FIRMWARE_DIR=${folder} is not usable:\n${run_output}")
  endif()
endfunction()
