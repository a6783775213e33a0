# Draws every shared piece and a face of each kind with tarn-widgets --render.
file(MAKE_DIRECTORY ${OUT})
foreach(piece header fitlist mediumlist guarded cover thumb avatar artrow banner controls)
  execute_process(COMMAND ${PROGRAM} --render piece.${piece} --size large --out ${OUT}/${piece}.png
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0 OR NOT EXISTS ${OUT}/${piece}.png)
    message(FATAL_ERROR "piece.${piece} was not drawn (${rc})")
  endif()
endforeach()
execute_process(COMMAND ${PROGRAM} --render piece.nothing --size large --out ${OUT}/none.png RESULT_VARIABLE rc)
if(rc EQUAL 0)
  message(FATAL_ERROR "an unknown piece was drawn")
endif()
