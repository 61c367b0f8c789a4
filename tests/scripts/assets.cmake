# The asset tools: the picture is reproducible, and malformed asset files stop
# the table build with the file and line named.
add_test(NAME AssetTools.PictureRegenerates
  COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/picture/test_make_picture.py ${PROJECT_SOURCE_DIR})
add_test(NAME AssetTools.TablesFromTextFiles
  COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/assets/test_make_tables.py ${PROJECT_SOURCE_DIR})
