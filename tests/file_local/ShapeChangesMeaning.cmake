# cmake -DCXX=compiler -DSHAPE=folder -DWORK=folder -P ShapeChangesMeaning.cmake
# Compiles a shape's first.cpp and later.cpp one by one and then as one batch
# (as CMake's unity build includes them), each with shape_main.cpp, under the
# tree's warning flags, and fails unless the batch prints another result than
# the sources alone: the shape is one a batch changes, and the check must
# refuse it.
foreach(var CXX SHAPE WORK)
  if(NOT ${var})
    message(FATAL_ERROR "ShapeChangesMeaning.cmake: ${var} is not set")
  endif()
endforeach()
get_filename_component(main ${CMAKE_CURRENT_LIST_DIR}/shapes/shape_main.cpp ABSOLUTE)
file(MAKE_DIRECTORY ${WORK})
file(WRITE ${WORK}/batch.cpp "#include \"${SHAPE}/first.cpp\"\n#include \"${SHAPE}/later.cpp\"\n")
set(flags -std=c++20 -Wall -Wextra -Werror -DNDEBUG -I${SHAPE})
set(results)
foreach(form alone batch)
  if(form STREQUAL "alone")
    set(sources ${SHAPE}/first.cpp ${SHAPE}/later.cpp)
  else()
    set(sources ${WORK}/batch.cpp)
  endif()
  execute_process(COMMAND ${CXX} ${flags} ${sources} ${main} -o ${WORK}/${form}
                  RESULT_VARIABLE status ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "the shape does not compile ${form}: ${errors}")
  endif()
  execute_process(COMMAND ${WORK}/${form} OUTPUT_VARIABLE out ERROR_QUIET RESULT_VARIABLE status)
  string(STRIP "${out}" out)
  list(APPEND results "${out} (exit ${status})")
endforeach()
list(GET results 0 alone)
list(GET results 1 batch)
if(alone STREQUAL batch)
  message(FATAL_ERROR "the batch changes nothing: ${alone} alone and as a batch")
endif()
message(STATUS "alone: ${alone}; as a batch: ${batch}")
