# The GIF animation component: our own encoder, built as gif89a.fne in the program directory.
# The stages live in a static library that the fuzz target and the stage tests link too.
add_library(veldrin_gif_encoder STATIC
  ${CMAKE_CURRENT_LIST_DIR}/component/animation.cpp
  ${CMAKE_CURRENT_LIST_DIR}/component/bmp.cpp
  ${CMAKE_CURRENT_LIST_DIR}/component/histogram.cpp
  ${CMAKE_CURRENT_LIST_DIR}/component/lzw.cpp
  ${CMAKE_CURRENT_LIST_DIR}/component/quantise.cpp
  ${CMAKE_CURRENT_LIST_DIR}/component/component.cpp
)
target_include_directories(veldrin_gif_encoder PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(veldrin_gif_encoder PUBLIC Threads::Threads veldrin_files)
set_target_properties(veldrin_gif_encoder PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)

add_library(gif89a SHARED ${CMAKE_CURRENT_LIST_DIR}/component/fne.cpp)
target_link_libraries(gif89a PRIVATE $<LINK_LIBRARY:WHOLE_ARCHIVE,veldrin_gif_encoder>)
set_target_properties(gif89a PROPERTIES
  OUTPUT_NAME gif89a PREFIX "" SUFFIX ".fne"
  CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
