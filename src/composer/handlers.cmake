target_sources(veldrin_core PRIVATE
  handlers.cpp
  headless_controls.cpp
  unreadable_picture.cpp
)
