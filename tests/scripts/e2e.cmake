# End-to-end checks: the two programs as a user runs them. A window on a
# private X server with keys and screenshots, the audio device's output,
# whole offline runs, the faults a user can meet, and a four-hour soak.
# Labels: e2e (each a minute or two at most; "realtime" ones start the window
# program), soak (the long offline run). Unit tests alone: ctest -LE "e2e|soak".
set(_e2e_dir ${CMAKE_CURRENT_SOURCE_DIR}/e2e)
set(_e2e_env
  OLDINTRO=$<TARGET_FILE:oldintro>
  OLDINTRO_CAPTURE=$<TARGET_FILE:oldintro-capture>
  OLDINTRO_SOURCE_DIR=${PROJECT_SOURCE_DIR})

# name, script, test case, timeout in seconds, labels
function(oldintro_e2e_test name script case timeout labels)
  add_test(NAME E2E.${name}
    COMMAND ${CMAKE_COMMAND} -E env ${_e2e_env} ${Python3_EXECUTABLE} -u ${_e2e_dir}/${script} ${case})
  set_tests_properties(E2E.${name} PROPERTIES LABELS "${labels}" TIMEOUT ${timeout})
endfunction()

oldintro_e2e_test(Window.PictureKeysAndFade window_test.py WindowTest.test_picture_keys_and_fade 180 "e2e;realtime")
oldintro_e2e_test(Window.LoopOutlivesTheAutomaticEnd window_test.py
  WindowTest.test_loop_argument_outlives_the_automatic_end 240 "e2e;realtime")
oldintro_e2e_test(Window.ClosingEndsAtOnce window_test.py WindowTest.test_closing_the_window_ends_at_once 120
  "e2e;realtime")
oldintro_e2e_test(Window.NoSoundDevice window_test.py FaultTest.test_no_sound_device_runs_silently_and_says_so_once
  120 "e2e;realtime")
oldintro_e2e_test(Window.HeapOverflow window_test.py FaultTest.test_heap_overflow_ends_before_any_window 60
  "e2e;realtime")
oldintro_e2e_test(Window.NoDisplay window_test.py
  NoDisplayTest.test_without_a_display_one_line_names_the_cause_and_the_way_out 60 "e2e;realtime")
oldintro_e2e_test(Sound.SongsAndSilence sound_test.py SoundTest.test_songs_and_silence_from_the_audio_device 120
  "e2e;realtime")
