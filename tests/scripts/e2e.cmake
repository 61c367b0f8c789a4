# End-to-end checks: the two programs as a user runs them. A window on a
# private X server with keys and screenshots, the audio device's output,
# whole offline runs, the faults a user can meet, and a four-hour soak.
# Labels: e2e (each a minute or two at most; "realtime" ones start the window
# program), soak (the long offline run). Unit tests alone: ctest -LE "e2e|soak".
set(_e2e_dir ${CMAKE_CURRENT_SOURCE_DIR}/e2e)
set(_e2e_env
  OLDINTRO=$<TARGET_FILE:oldintro>
  OLDINTRO_CAPTURE=$<TARGET_FILE:oldintro-capture>
  OLDINTRO_SOURCE_DIR=${PROJECT_SOURCE_DIR}
  OLDINTRO_ICON_DIR=${OLDINTRO_ICON_DIR})

# name, script, test case, timeout in seconds, labels
function(oldintro_e2e_test name script case timeout labels)
  add_test(NAME E2E.${name}
    COMMAND ${CMAKE_COMMAND} -E env ${_e2e_env} ${Python3_EXECUTABLE} -u ${_e2e_dir}/${script} ${case})
  set_tests_properties(E2E.${name} PROPERTIES LABELS "${labels}" TIMEOUT ${timeout})
endfunction()

oldintro_e2e_test(Window.PictureKeysAndFade window_test.py WindowTest.test_picture_keys_and_fade 180 "e2e;realtime")
# Under Xvfb the program by itself draws onto the window's surface (OpenGL is
# llvmpipe there); the same through SDL's accelerated renderer, the path with a
# graphics card.
add_test(NAME E2E.Window.PictureKeysAndFadeOnRenderer
  COMMAND ${CMAKE_COMMAND} -E env ${_e2e_env} SDL_RENDER_DRIVER=opengl
    ${Python3_EXECUTABLE} -u ${_e2e_dir}/window_test.py WindowTest.test_picture_keys_and_fade)
set_tests_properties(E2E.Window.PictureKeysAndFadeOnRenderer PROPERTIES LABELS "e2e;realtime" TIMEOUT 180)
oldintro_e2e_test(Window.FullscreenOption window_test.py WindowTest.test_fullscreen_from_the_start_and_f11_leaves_it
  120 "e2e;realtime")
oldintro_e2e_test(Window.PresentationByWhatTheMachineHas window_test.py
  WindowTest.test_the_presentation_follows_what_the_machine_has 180 "e2e;realtime")
oldintro_e2e_test(Window.BorderFlash window_test.py WindowTest.test_the_border_flashes_white_in_the_opening 120
  "e2e;realtime")
oldintro_e2e_test(Window.LoopOutlivesTheAutomaticEnd window_test.py
  WindowTest.test_loop_argument_outlives_the_automatic_end 240 "e2e;realtime")
oldintro_e2e_test(Window.Icon window_test.py DesktopTest.test_the_window_shows_the_desktops_icon 60 "e2e;realtime")
oldintro_e2e_test(Window.FitsTheDesktop window_test.py DesktopTest.test_the_window_fits_the_desktop_under_a_window_manager
  120 "e2e;realtime")
oldintro_e2e_test(Window.PauseHoldsAndLeavesNoTrace window_test.py
  PlayerTest.test_a_pause_holds_the_frame_and_leaves_no_trace_in_the_run 180 "e2e;realtime")
oldintro_e2e_test(Window.UncoveredWhilePaused window_test.py
  PlayerTest.test_a_paused_window_uncovered_shows_its_frame_again 180 "e2e;realtime")
oldintro_e2e_test(Window.SeeksLandOnTheCapturesFrames window_test.py PlayerTest.test_seeks_land_on_the_captures_frames
  180 "e2e;realtime")
oldintro_e2e_test(Window.ClosingEndsAtOnce window_test.py WindowTest.test_closing_the_window_ends_at_once 120
  "e2e;realtime")
oldintro_e2e_test(Window.EndedByTheTerminal window_test.py WindowTest.test_the_terminal_ends_it_by_its_signal 120
  "e2e;realtime")
oldintro_e2e_test(Window.ClosedAsSoonAsItMaps window_test.py WindowTest.test_closed_as_soon_as_it_maps 300
  "e2e;realtime")
oldintro_e2e_test(Window.RecordedRunReplaysExactly window_test.py
  KeepTest.test_a_recorded_run_replays_exactly_with_its_screenshot 180 "e2e;realtime")
oldintro_e2e_test(Window.RunCutShortGetsItsEnd window_test.py KeepTest.test_a_run_cut_short_gets_its_end_whatever_ends_it
  180 "e2e;realtime")
oldintro_e2e_test(Window.ScreenshotKeysUnderAWindowManager window_test.py
  KeepTest.test_under_a_window_manager_ctrl_f5_takes_the_screenshot_print_screen_may_not 120 "e2e;realtime")
oldintro_e2e_test(Window.RecordThatStopsTakingTheRun window_test.py
  KeepTest.test_a_record_that_stops_taking_the_run_is_said_once_and_the_run_goes_on 180 "e2e;realtime")
oldintro_e2e_test(Window.RecordedIntoAFifoOrALockedFile window_test.py
  KeepTest.test_a_fifo_gets_each_key_as_typed_and_a_file_keeps_one_recorder 180 "e2e;realtime")
oldintro_e2e_test(Window.StandardStreamsClosed window_test.py FaultTest.test_started_with_its_standard_streams_closed
  120 "e2e;realtime")
oldintro_e2e_test(Window.NoSoundDevice window_test.py FaultTest.test_no_sound_device_runs_silently_and_says_so_once
  120 "e2e;realtime")
oldintro_e2e_test(Window.XServerGone window_test.py FaultTest.test_the_x_server_going_away_is_a_failure_that_says_so 60
  "e2e;realtime")
oldintro_e2e_test(Window.HeapOverflow window_test.py FaultTest.test_heap_overflow_ends_before_any_window 60
  "e2e;realtime")
oldintro_e2e_test(Window.NoDisplay window_test.py
  NoDisplayTest.test_without_a_display_one_line_names_the_cause_and_the_way_out 60 "e2e;realtime")
oldintro_e2e_test(Window.MistakenOption window_test.py
  NoDisplayTest.test_a_mistaken_option_is_refused_before_any_window 60 "e2e;realtime")
oldintro_e2e_test(Window.BadConventionalMemory window_test.py
  NoDisplayTest.test_a_conventional_memory_that_is_no_number_is_refused_before_any_window 60 "e2e;realtime")
oldintro_e2e_test(Window.HelpAndVersionOpenNoWindow window_test.py
  NoDisplayTest.test_help_and_version_answer_without_a_window 60 "e2e;realtime")
oldintro_e2e_test(Sound.SongsAndSilence sound_test.py SoundTest.test_songs_and_silence_from_the_audio_device 120
  "e2e;realtime")
oldintro_e2e_test(Capture.ProgressOnATerminal capture_run_test.py
  ProgressTest.test_a_terminal_sees_one_progress_line_that_is_cleared_at_the_end 120 "e2e")
oldintro_e2e_test(Capture.ProgressFitsTheTerminal capture_run_test.py
  ProgressTest.test_the_line_fits_a_narrow_terminal_and_a_dumb_one_gets_no_control_sequence 240 "e2e")
oldintro_e2e_test(Capture.StopOnATerminalClearsTheLine capture_run_test.py
  ProgressTest.test_a_stop_on_a_terminal_clears_the_line_before_its_message 120 "e2e")
oldintro_e2e_test(Capture.EndlessRunShowsNoShare capture_run_test.py
  ProgressTest.test_an_endless_run_counts_no_share_of_the_automatic_run 120 "e2e")
oldintro_e2e_test(Capture.WholeAutomaticRun capture_run_test.py
  CaptureRunTest.test_automatic_run_ends_alike_twice_and_its_png_equal_its_dump 900 e2e)
oldintro_e2e_test(Capture.LoopRunsPastTheEnd capture_run_test.py
  CaptureRunTest.test_loop_argument_runs_on_past_the_automatic_end 600 e2e)
oldintro_e2e_test(Renders.BorderAndWholePixels renders_test.py
  RendersTest.test_pngs_show_the_border_in_entry_zero_and_every_picture_pixel_whole 300 e2e)
oldintro_e2e_test(Renders.SixtyHz renders_test.py
  RendersTest.test_sixty_hz_shows_the_latest_scan_out_at_each_sixtieth_and_lasts_as_long_as_its_sound 300 e2e)
oldintro_e2e_test(Renders.DefaultVideo renders_test.py
  RendersTest.test_the_default_video_is_as_the_readme_says_and_ends_black_and_silent 600 e2e)
oldintro_e2e_test(Renders.VideoToShare renders_test.py
  RendersTest.test_a_video_to_share_is_smaller_and_holds_its_rate 600 e2e)
oldintro_e2e_test(Faults.DiskFillsUpMidRun faults_test.py
  CaptureFaultTest.test_a_disk_that_fills_up_mid_run_loses_nothing 600 e2e)
oldintro_e2e_test(Faults.OutputBelowAPlainFile faults_test.py
  CaptureFaultTest.test_an_output_below_a_plain_file_is_refused_before_the_run 120 e2e)
oldintro_e2e_test(Faults.VideoFormatFfmpegCannotWrite faults_test.py
  CaptureFaultTest.test_a_video_format_ffmpeg_cannot_write 120 e2e)
oldintro_e2e_test(Outputs.EachKindOfTarget outputs_test.py OutputTargetTest.test_each_kind_of_target 300 e2e)
oldintro_e2e_test(Outputs.LinkPlantedAmongTheFrames outputs_test.py
  HostileTargetTest.test_a_link_planted_among_the_frames_during_the_run_is_not_written_through 120 e2e)
oldintro_e2e_test(Outputs.SecondCaptureIntoOneFramesDirectory outputs_test.py
  HostileTargetTest.test_a_second_capture_into_a_frames_directory_in_use_is_refused 120 e2e)
oldintro_e2e_test(Outputs.TemporariesOfAKilledRunSwept outputs_test.py
  HostileTargetTest.test_temporaries_a_killed_run_left_go_with_the_next_run_into_their_directory 120 e2e)
oldintro_e2e_test(Outputs.WritableFileInAFolderThatIsNot outputs_test.py
  HostileTargetTest.test_a_file_that_can_be_written_in_a_folder_that_cannot_is_named 60 e2e)
oldintro_e2e_test(Outputs.RenameThatFailsAtTheEnd outputs_test.py
  HostileTargetTest.test_a_rename_that_fails_at_the_end_is_reported_and_leaves_no_temporary 120 e2e)
oldintro_e2e_test(Outputs.PlantedLinkNotFollowed outputs_test.py
  PlantedLinkTest.test_a_link_another_user_planted_is_not_followed 300 e2e)
oldintro_e2e_test(Outputs.LinkTheKernelWouldFollow outputs_test.py
  PlantedLinkTest.test_a_link_the_kernel_would_follow_is_followed 120 e2e)
oldintro_e2e_test(Outputs.RecordThroughNoPlantedLink outputs_test.py
  PlantedLinkTest.test_the_window_records_through_no_planted_link 120 "e2e;realtime")
oldintro_e2e_test(Outputs.ReplayedRunIsNoOutput outputs_test.py InputAsOutputTest.test_the_run_replayed_is_no_output 120
  e2e)
oldintro_e2e_test(Outputs.StandardOutputFromWhereItStands outputs_test.py
  StreamPositionTest.test_standard_output_is_written_from_where_it_stands 120 e2e)
oldintro_e2e_test(Outputs.ClosedStandardError outputs_test.py
  ClosedStreamsTest.test_a_message_with_standard_error_closed_lands_in_no_output 120 e2e)
oldintro_e2e_test(Outputs.StopSignalsMidCapture outputs_test.py
  StopTest.test_a_stop_signal_mid_capture_removes_its_files_and_ffmpeg_and_keeps_the_earlier_outputs 300 e2e)
oldintro_e2e_test(Outputs.StopSignalIgnoredAtStart outputs_test.py
  StopTest.test_a_stop_signal_ignored_at_start_stays_ignored 120 e2e)
oldintro_e2e_test(Outputs.FfmpegTakesNoStandardInput outputs_test.py
  FfmpegInputTest.test_standard_input_does_not_reach_ffmpeg 300 e2e)
oldintro_e2e_test(Outputs.TooFewFramesFromFfmpeg outputs_test.py
  FfmpegInputTest.test_an_ffmpeg_that_writes_too_few_frames_is_a_failure 300 e2e)
oldintro_e2e_test(Outputs.FfmpegThatStopsReading outputs_test.py
  FfmpegInputTest.test_an_ffmpeg_that_stops_reading_ends_the_capture_at_once 300 e2e)
oldintro_e2e_test(Outputs.FailureSaidAfterFfmpeg outputs_test.py
  FfmpegInputTest.test_a_failure_mid_run_is_said_after_ffmpegs_last_words 120 e2e)
oldintro_e2e_test(Outputs.Mp4IndexInFront outputs_test.py
  FfmpegInputTest.test_a_video_for_mp4_in_either_case_has_its_index_in_front 300 e2e)
oldintro_e2e_test(Faults.MalformedAssetInTheBuild faults_test.py
  AssetBuildFaultTest.test_the_build_stops_naming_file_and_line_and_keeps_the_old_tables 600 e2e)

# The soak: a million refreshes of the endless intro on the offline host.
add_executable(oldintro_soak ${_e2e_dir}/soak.cpp)
target_link_libraries(oldintro_soak PRIVATE oldintro_intro oldintro_capture_host)
add_test(NAME E2E.Soak.MillionRefreshes COMMAND oldintro_soak 1000000)
# The longest test starts first, so that the others run beside it.
set_tests_properties(E2E.Soak.MillionRefreshes PROPERTIES LABELS soak TIMEOUT 1800 COST 10000)
