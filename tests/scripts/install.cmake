# The install: a temporary prefix, the files a desktop and man look for, the
# installed programs run, and the .deb from the same rules. Not in sanitizer
# trees: what they check is the programs, not their packaging.
if(NOT OLDINTRO_SANITIZE)
  foreach(case test_the_desktop_finds_the_entry_and_its_icon test_the_manual_page_says_every_option_and_the_version
      test_the_installed_programs_run test_the_deb_holds_the_same_files_and_names_its_libraries
      test_lintian_finds_no_error_in_the_deb)
    string(REGEX REPLACE "^test_" "" _name ${case})
    add_test(NAME Install.${_name}
      COMMAND ${CMAKE_COMMAND} -E env OLDINTRO_BUILD_DIR=${CMAKE_BINARY_DIR}
        ${Python3_EXECUTABLE} -u ${CMAKE_CURRENT_SOURCE_DIR}/install/install_test.py InstallTest.${case})
    set_tests_properties(Install.${_name} PROPERTIES LABELS install TIMEOUT 300)
  endforeach()

  # The README's first command on a fresh copy of the tree: it builds only the
  # two programs, quietly. A build of its own, so it runs alone.
  add_test(NAME Install.PlayOnAFreshTree
    COMMAND ${CMAKE_COMMAND} -E env OLDINTRO_SOURCE_DIR=${PROJECT_SOURCE_DIR} OLDINTRO=$<TARGET_FILE:oldintro>
      ${Python3_EXECUTABLE} -u ${CMAKE_CURRENT_SOURCE_DIR}/install/play_test.py)
  set_tests_properties(Install.PlayOnAFreshTree PROPERTIES LABELS install TIMEOUT 900 RUN_SERIAL ON)
endif()
