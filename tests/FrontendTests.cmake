add_library(qt_test_main STATIC support/qt_main.cpp support/modal_script.cpp)
target_include_directories(qt_test_main PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(qt_test_main PUBLIC GTest::gtest Qt6::Widgets
                      PRIVATE zellbrett_warnings)

set(qt_test_env "QT_QPA_PLATFORM=offscreen;LC_ALL=C.UTF-8")

# For Windows only the per-user folders of a packaged build: the window's tests need Qt Test and
# the QR decoders, and a development build's folder is the build machine's source folder.
if(WIN32)
  set(folder_modes packaged)
else()
  set(folder_modes dev packaged)
  find_package(Qt6 REQUIRED COMPONENTS Test DBus)

  add_executable(frontend_test frontend_test.cpp support/atspi_client.cpp)
  target_link_libraries(frontend_test PRIVATE qt_test_main zellbrett_front_dev test_support
                        Qt6::Test Qt6::DBus zellbrett_warnings)
  gtest_discover_tests(frontend_test DISCOVERY_TIMEOUT 60
                       TEST_FILTER "-WindowOnBus.*:Window.TheSpinBoxAnnouncesEveryChange:Window.TheBoxIconsAreDrawnForTheDisplaysScale"
                       PROPERTIES ENVIRONMENT "${qt_test_env}" TIMEOUT 120)

  # Offscreen no assistive technology listens, so Qt announces nothing there and the bus is
  # missing; these runs put one test each on a real X server with the AT-SPI bus, and a skip
  # counts as a failure.
  find_program(XVFB_RUN xvfb-run REQUIRED)
  find_program(DBUS_RUN_SESSION dbus-run-session REQUIRED)
  function(frontend_test_on_accessibility_bus name gtest)
    add_test(NAME ${name}
             COMMAND ${DBUS_RUN_SESSION} -- ${XVFB_RUN} -a
                     ${CMAKE_CURRENT_SOURCE_DIR}/support/with_accessibility_bus.sh
                     $<TARGET_FILE:frontend_test> --gtest_filter=${gtest})
    set_tests_properties(${name} PROPERTIES
      ENVIRONMENT "QT_QPA_PLATFORM=xcb;QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1;LC_ALL=C.UTF-8"
      FAIL_REGULAR_EXPRESSION "\\[  SKIPPED \\]" TIMEOUT 120)
  endfunction()
  frontend_test_on_accessibility_bus(frontend_announcements_on_accessibility_bus
                                     Window.TheSpinBoxAnnouncesEveryChange)
  frontend_test_on_accessibility_bus(frontend_spin_box_text_on_accessibility_bus
                                     WindowOnBus.TheSpinBoxTextIsReadAndWrittenOverTheAccessibilityBus)
  frontend_test_on_accessibility_bus(frontend_window_frame_on_accessibility_bus
                                     WindowOnBus.TheWindowIsAFrameOverTheAccessibilityBus)
  frontend_test_on_accessibility_bus(frontend_one_focus_on_accessibility_bus
                                     WindowOnBus.OneObjectAtATimeIsFocusedOverTheAccessibilityBus)
  frontend_test_on_accessibility_bus(frontend_labels_on_accessibility_bus
                                     WindowOnBus.TheLabelsNameTheirFieldsOverTheAccessibilityBus)
  frontend_test_on_accessibility_bus(frontend_box_focus_on_accessibility_bus
                                     WindowOnBus.EachBoxReportsOneFocusedObjectOverTheAccessibilityBus)

  # The long paths and the boxes' icons once more as on a desktop: a real X server with a window
  # manager (openbox) that frames, places and sizes the windows, at 100 % and at 150 %. The
  # icons are tested there alone: offscreen, Qt looks for no icon theme.
  set(window_manager_tests
      "Paths/WindowLongPath.*:Window.TheInformationAndWarningBoxesStayOnTheScreen:Window.TheBoxIconsAreDrawnForTheDisplaysScale")
  foreach(scale 1 1.5)
    string(REPLACE "." "" scale_name "${scale}")
    # In a D-Bus session of its own, as on a desktop: without one, Qt's search for the session
    # bus leaves libdbus's error behind, which LeakSanitizer reports.
    add_test(NAME frontend_long_paths_with_window_manager_${scale_name}
             COMMAND ${DBUS_RUN_SESSION} -- ${XVFB_RUN} -a -s "-screen 0 1280x1024x24"
                     ${CMAKE_CURRENT_SOURCE_DIR}/support/with_window_manager.sh
                     $<TARGET_FILE:frontend_test> --gtest_filter=${window_manager_tests})
    set_tests_properties(frontend_long_paths_with_window_manager_${scale_name} PROPERTIES
      ENVIRONMENT "QT_QPA_PLATFORM=xcb;QT_SCALE_FACTOR=${scale};LC_ALL=C.UTF-8"
      FAIL_REGULAR_EXPRESSION "\\[  SKIPPED \\]" TIMEOUT 120
      # Alone: on a busy machine the manager's answers come late and boxes are checked early.
      RUN_SERIAL TRUE)
  endforeach()

  add_executable(window_shot window_shot.cpp)
  target_link_libraries(window_shot PRIVATE zellbrett_front_dev zellbrett_warnings)
  set_target_properties(frontend_test PROPERTIES AUTOMOC ON)

  add_executable(front_fuzz_replay ${PROJECT_SOURCE_DIR}/fuzz/front_fuzz.cpp
                                   ${PROJECT_SOURCE_DIR}/fuzz/replay_main.cpp)
  target_link_libraries(front_fuzz_replay PRIVATE zellbrett_front_dev zellbrett_warnings)
  add_test(NAME front_fuzz_replay COMMAND front_fuzz_replay ${PROJECT_SOURCE_DIR}/fuzz/corpus/front)
endif()

foreach(mode IN LISTS folder_modes)
  add_executable(folders_test_${mode} folders_test.cpp)
  if(mode STREQUAL "packaged")
    target_compile_definitions(folders_test_${mode} PRIVATE ZELLBRETT_EXPECT_PACKAGED=1)
  else()
    target_compile_definitions(folders_test_${mode} PRIVATE ZELLBRETT_EXPECT_PACKAGED=0)
  endif()
  target_link_libraries(folders_test_${mode} PRIVATE qt_test_main zellbrett_front_${mode}
                        zellbrett_warnings)
  zellbrett_gtest(folders_test_${mode} TEST_PREFIX "${mode}."
                  PROPERTIES ENVIRONMENT "${qt_test_env}" TIMEOUT 120)
endforeach()
