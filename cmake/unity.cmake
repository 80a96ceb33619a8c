# Unity builds: with ORVEK_UNITY_BUILD on, each target's sources are compiled
# ORVEK_UNITY_BATCH files to a translation unit, so the heavy headers
# (GoogleTest, fmt, spdlog, nlohmann/json, the standard library) are parsed
# once per batch instead of once per file. That halves the CPU time of a full
# build. scripts/setup.sh and scripts/test.sh turn it on for the folders they
# make; a developer's folder keeps what its cache holds.
#
# A batch is one translation unit, so the file-local names of its files
# (anonymous namespaces, statics, `using` declarations, macros) meet. A file
# whose names clash with a neighbour's, or which pulls in X11 or GTK (their
# macros rewrite names like `Status`, `None` and `Bool` in every file after
# them), is listed below and compiled alone. When a unity build fails with a
# redefinition that a plain build does not show, add the later file here.
if(ORVEK_UNITY_BUILD)
  set(CMAKE_UNITY_BUILD ON)
  set(CMAKE_UNITY_BUILD_BATCH_SIZE ${ORVEK_UNITY_BATCH})
endif()

set(ORVEK_UNITY_ALONE
  # X11, XCB, GTK and WebKit headers.
  src/platform/linux/gtk_ui_loop.cpp
  src/platform/linux/gtk_web_windows.cpp
  src/platform/linux/x11_display_sensors.cpp
  src/platform/linux/x11_window_finder.cpp
  tests/display/overlay_host_x11_test.cpp
  tests/display/shell_overlay_window_x11_test.cpp
  tests/display/widget_app_x11_test.cpp
  tests/platform/linux/capture_chain_x11_test.cpp
  tests/platform/linux/gtk_web_windows_test.cpp
  tests/platform/linux/x11_kept_pixels.cpp
  tests/platform/linux/x11_window_finder_test.cpp
  tools/fake_game/fake_game.cpp
  # File-local names that another file of the same target also defines.
  src/app/auth_session.cpp              # kMinWallClockMs
  src/app/auth_watchdog.cpp             # kLongExpiredIntervalMs, kLongExpiredS
  src/app/watch_warnings.cpp            # kOcrUnavailable
  src/shell/script_api.cpp              # lower()
  src/ocr/score_strip_reader.cpp        # kTag, state()
  src/ocr/strip_parse.cpp               # kTag
  src/ocr/hud_state.cpp                 # kLogChars
  src/ocr/loading_screen.cpp            # kLogChars
  src/ocr/side_readers.cpp              # kLogChars
  src/screens/match_end.cpp             # kTag
  src/screens/round_banner.cpp          # kTag, kLogChars
  src/screens/agent_readers.cpp         # kTag
  src/screens/presentation_screen.cpp   # kTag, Rect
  src/detection/round_sync.cpp          # now_ms()
  src/detection/score_policy.cpp        # now_ms()
  src/detection/score_recovery.cpp      # now_ms()
  src/detection/round_timer_rules.cpp   # now_ms()
  src/detection/side_flip.cpp           # ModeAndScore
  src/detection/step_agent_select.cpp   # now_ms()
  src/detection/step_confirmation.cpp   # now_ms()
  src/detection/step_match_end.cpp      # now_ms()
  src/detection/step_live_round.cpp     # kCombatDeathScore
  src/coach/vision_body.cpp             # kRawBodyBytes
  src/coach/vision_request.cpp          # kErrorBodyLogBytes, kAnswerLogBytes
  src/watch/start_watching.cpp          # yes_no()
  tests/fixtures/score_digits.cpp       # kPanel
  tests/services/report_store_test.cpp  # kDay
  tests/shell/updater_test.cpp          # `test::` means orvek::shell::test after a neighbour
  tests/coach/report_request_test.cpp   # kChallengePage
  tests/capture/display_mode_test.cpp   # kExclusive
  tests/capture/wgc_capture_test.cpp    # kGame
  tests/capture/cpu_sensor_test.cpp     # kOwnPid, kMsUnits
  tests/ocr/hud_state_test.cpp          # grey_frame()
  tests/ocr/loading_screen_test.cpp     # grey_frame(), Regions
  tests/ocr/side_readers_test.cpp       # grey_frame()
  tests/ocr/hud_pixels_test.cpp         # `test::` means orvek::ocr::test after a neighbour
  tests/ocr/hud_score_read_test.cpp     # Resolution
  tests/screens/agent_screens_ocr_test.cpp  # kWhite
  tests/services/report_codes_test.cpp  # kNow
  tests/watch/report_thread_test.cpp    # kToken
  tests/coach/vision_request_test.cpp   # kChallengePage
  tests/capture/game_window_test.cpp    # `test::` means orvek::capture::test after a neighbour
  tests/capture/hidden_commands_test.cpp  # `test::` means orvek::capture::test after a neighbour
  tests/capture/gdi_grab_test.cpp       # opens orvek::capture::test, so `test::` in the files after it means that
  bench/score_bench.cpp                 # Resolution, kRegistered
  bench/detect_bench.cpp                # Resolution, kRegistered, frame_for()
  bench/detect_real_bench.cpp           # after the X11 headers of capture_bench.cpp: their None macro
  tests/fixtures/round_replay.cpp       # kPanel, kWhite, area()
  # Inlined across a batch, GCC 12 sees a maybe-uninitialized optional there.
  src/platform/linux/file_registry.cpp
)

# Source properties belong to the folder that declares the target, so the
# list is applied in every folder of the project.
function(_orvek_folders dir out)
  set(result ${dir})
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    _orvek_folders(${sub} below)
    list(APPEND result ${below})
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

function(orvek_apply_unity_exclusions)
  if(NOT ORVEK_UNITY_BUILD)
    return()
  endif()
  _orvek_folders(${PROJECT_SOURCE_DIR} folders)
  list(TRANSFORM ORVEK_UNITY_ALONE PREPEND "${PROJECT_SOURCE_DIR}/" OUTPUT_VARIABLE files)
  set_source_files_properties(${files} DIRECTORY ${folders} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()
