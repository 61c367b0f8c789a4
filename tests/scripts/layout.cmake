# The code's floors: every include under src/ runs downwards.
add_test(NAME layout.includes
  COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/layout/test_check_layout.py)
