# agg_windows_program(TARGET NAME <file name> DESCRIPTION <text>): makes a
# Windows program of TARGET: the program's icon (ui/assets/aggio.ico), a
# version resource and a manifest (common controls 6, per-monitor DPI
# awareness, run as the invoker), compiled by windres; the program named
# <file name>.exe and copied to dist/ by the `dist` target.
set(AGG_WINDOWS_TEMPLATES ${CMAKE_CURRENT_LIST_DIR})
add_custom_target(dist)

function(agg_windows_program target)
  cmake_parse_arguments(P "" "NAME;DESCRIPTION" "" ${ARGN})
  set(AGG_PROGRAM_NAME ${P_NAME})
  set(AGG_PROGRAM_DESCRIPTION ${P_DESCRIPTION})
  set(AGG_ICON ${CMAKE_SOURCE_DIR}/ui/assets/aggio.ico)
  string(REPLACE "." "," AGG_VERSION_COMMAS "${PROJECT_VERSION}")
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_resources)
  set(AGG_MANIFEST ${dir}/${P_NAME}.manifest)
  configure_file(${AGG_WINDOWS_TEMPLATES}/program.manifest.in ${AGG_MANIFEST} @ONLY)
  configure_file(${AGG_WINDOWS_TEMPLATES}/program.rc.in ${dir}/${P_NAME}.rc @ONLY)
  set_source_files_properties(${dir}/${P_NAME}.rc PROPERTIES OBJECT_DEPENDS "${AGG_MANIFEST};${AGG_ICON}")
  target_sources(${target} PRIVATE ${dir}/${P_NAME}.rc)
  set_target_properties(${target} PROPERTIES OUTPUT_NAME ${P_NAME})
  agg_dist(${target})
endfunction()

# Copies TARGET's program into dist/ whenever `dist` is built.
function(agg_dist target)
  add_custom_target(dist_${target}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/dist
    COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:${target}> ${CMAKE_BINARY_DIR}/dist/
    DEPENDS ${target} VERBATIM)
  add_dependencies(dist dist_${target})
endfunction()
