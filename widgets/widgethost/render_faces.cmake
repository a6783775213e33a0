# Draws every widget in every size and both schemes, on the sample and on a
# crowded day, with tarn-widgets --render-all: PNGs for a person to look at.
foreach(day sample busy)
  set(args --render-all ${OUT}/${day})
  if(day STREQUAL "busy")
    list(APPEND args --busy)
  endif()
  execute_process(COMMAND ${PROGRAM} ${args} RESULT_VARIABLE rc)
  file(GLOB drawn ${OUT}/${day}/*.png)
  list(LENGTH drawn count)
  if(NOT rc EQUAL 0 OR NOT count EQUAL 100)
    message(FATAL_ERROR "${day}: ${count} of 100 faces drawn (${rc})")
  endif()
endforeach()
