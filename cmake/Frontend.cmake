# The window: Qt 6 Widgets. zellbrett.cpp is built once per run mode, since the mode is fixed at
# build time; the tests use both, the executable the one chosen by ZELLBRETT_PACKAGED.
find_package(Qt6 REQUIRED COMPONENTS Widgets)

# The toolkit's side of the platform layer: the theme with its window frame, the free-typing
# spin box, the label that wraps anywhere and the message boxes built on it.
add_library(zellbrett_widgets STATIC src/platform/theme.cpp src/platform/title_bar.cpp
                                     src/platform/spin_box.cpp src/platform/wrapped_label.cpp
                                     src/platform/message_box.cpp)
target_include_directories(zellbrett_widgets PUBLIC src)
target_link_libraries(zellbrett_widgets PUBLIC Qt6::Widgets PRIVATE zellbrett_warnings)
if(WIN32)
  target_link_libraries(zellbrett_widgets PRIVATE dwmapi)
endif()

function(zellbrett_front_end target packaged)
  target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src/zellbrett.cpp)
  target_compile_definitions(${target} PRIVATE
    ZELLBRETT_PACKAGED=${packaged} ZELLBRETT_VERSION="${PROJECT_VERSION}")
  target_link_libraries(${target} PUBLIC qr_engine zellbrett_widgets Qt6::Widgets
                        PRIVATE zellbrett_warnings)
endfunction()

if(ZELLBRETT_PACKAGED)
  set(zellbrett_mode 1)
else()
  set(zellbrett_mode 0)
endif()
# Both run modes as libraries, for the tests and the fuzz targets.
add_library(zellbrett_front_dev STATIC EXCLUDE_FROM_ALL)
zellbrett_front_end(zellbrett_front_dev 0)
add_library(zellbrett_front_packaged STATIC EXCLUDE_FROM_ALL)
zellbrett_front_end(zellbrett_front_packaged 1)

add_executable(zellbrett)
zellbrett_front_end(zellbrett ${zellbrett_mode})
target_compile_definitions(zellbrett PRIVATE ZELLBRETT_ENTRY)

# Windows: a GUI application with its version information and icon. A packaged Linux build
# makes the resource script too, so that scripts/package can check it.
if(WIN32 OR ZELLBRETT_PACKAGED)
  include(Icons)
  set(ZELLBRETT_MANIFEST ${PROJECT_BINARY_DIR}/zellbrett.manifest)
  configure_file(${PROJECT_SOURCE_DIR}/src/zellbrett.manifest.in ${ZELLBRETT_MANIFEST} @ONLY)
  configure_file(${PROJECT_SOURCE_DIR}/src/zellbrett.rc.in ${PROJECT_BINARY_DIR}/zellbrett.rc @ONLY)
endif()
if(WIN32)
  target_sources(zellbrett PRIVATE ${PROJECT_BINARY_DIR}/zellbrett.rc)
  set_source_files_properties(${PROJECT_BINARY_DIR}/zellbrett.rc PROPERTIES
                              OBJECT_DEPENDS "${ZELLBRETT_ICO};${ZELLBRETT_MANIFEST}")
  add_dependencies(zellbrett zellbrett_icons)
  set_target_properties(zellbrett PROPERTIES WIN32_EXECUTABLE ON)
else()
  include(Packaging)
endif()
