target_sources(veldrin_core PRIVATE
  style_catalogue.cpp
  canvas.cpp
)
