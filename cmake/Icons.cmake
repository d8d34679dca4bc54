# The application icon, drawn once as packaging/zellbrett.svg: PNGs in the sizes of the
# freedesktop icon theme for the Linux desktop entry, and zellbrett.ico for the Windows
# executable and its installer. Needs rsvg-convert (librsvg2-bin) and icotool (icoutils).
find_program(RSVG_CONVERT rsvg-convert REQUIRED)
find_program(ICOTOOL icotool REQUIRED)

set(zellbrett_icon_svg ${PROJECT_SOURCE_DIR}/packaging/zellbrett.svg)
set(zellbrett_icon_dir ${PROJECT_BINARY_DIR}/icons)
set(zellbrett_icon_sizes 16 24 32 48 64 128 256)
set(zellbrett_icon_pngs)
foreach(size IN LISTS zellbrett_icon_sizes)
  set(png ${zellbrett_icon_dir}/${size}/zellbrett.png)
  add_custom_command(OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${zellbrett_icon_dir}/${size}
    COMMAND ${RSVG_CONVERT} -w ${size} -h ${size} -o ${png} ${zellbrett_icon_svg}
    DEPENDS ${zellbrett_icon_svg} VERBATIM)
  list(APPEND zellbrett_icon_pngs ${png})
endforeach()

# The 256-pixel picture goes in as PNG, as Windows Vista and later read it; the small ones as
# bitmaps, which every version reads.
set(ZELLBRETT_ICO ${zellbrett_icon_dir}/zellbrett.ico)
add_custom_command(OUTPUT ${ZELLBRETT_ICO}
  COMMAND ${ICOTOOL} -c -o ${ZELLBRETT_ICO} ${zellbrett_icon_dir}/16/zellbrett.png
          ${zellbrett_icon_dir}/24/zellbrett.png ${zellbrett_icon_dir}/32/zellbrett.png
          ${zellbrett_icon_dir}/48/zellbrett.png ${zellbrett_icon_dir}/64/zellbrett.png
          --raw=${zellbrett_icon_dir}/256/zellbrett.png
  DEPENDS ${zellbrett_icon_pngs} VERBATIM)
add_custom_target(zellbrett_icons ALL DEPENDS ${zellbrett_icon_pngs} ${ZELLBRETT_ICO})
