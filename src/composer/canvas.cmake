target_sources(veldrin_core PRIVATE
)
