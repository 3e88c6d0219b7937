target_sources(veldrin_gif_host PRIVATE
  gif_records.cpp
)
