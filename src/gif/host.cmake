target_sources(veldrin_gif_host PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/gif_records.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gif_component.cpp
)
