# Draws the icon afresh and compares it byte for byte with the committed one.
execute_process(COMMAND ${DRAW} ${OUT} RESULT_VARIABLE drawn)
if(NOT drawn EQUAL 0)
  message(FATAL_ERROR "draw_icon failed: ${drawn}")
endif()
file(SHA256 ${OUT} fresh)
file(SHA256 ${ICON} committed)
if(NOT fresh STREQUAL committed)
  message(FATAL_ERROR "src/ui/program.ico differs from what tools/program_icon draws; "
                      "run draw_icon src/ui/program.ico and commit the result")
endif()
