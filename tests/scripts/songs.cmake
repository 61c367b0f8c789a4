# The song modules: remade byte for byte from their sources and well formed; the composing
# tool's errors and bytes; and the harmony listing of each source free of marked notes.
add_test(NAME songs.modules
  COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/songs/check_songs.py ${PROJECT_SOURCE_DIR})
add_test(NAME songs.tool
  COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/songs/test_songs.py)
foreach(song song1 song2)
  add_test(NAME songs.harmony.${song}
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/songs/harmony.py --quiet
            ${PROJECT_SOURCE_DIR}/src/assets/songs/${song}.txt)
endforeach()
