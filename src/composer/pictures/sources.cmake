target_sources(veldrin_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/registry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bmp.cpp
  ${CMAKE_CURRENT_LIST_DIR}/png.cpp
  ${CMAKE_CURRENT_LIST_DIR}/render.cpp
  ${CMAKE_CURRENT_LIST_DIR}/measure.cpp
  ${CMAKE_CURRENT_LIST_DIR}/jpeg.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gif.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pcx.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ico.cpp
  ${CMAKE_CURRENT_LIST_DIR}/webp.cpp
)

# libwebp decodes still WebP pictures, libwebpdemux the frames of animated ones (Debian libwebp-dev).
# GLOBAL: the static library's users link them too, from other folders.
find_package(PkgConfig REQUIRED)
pkg_check_modules(WEBP REQUIRED IMPORTED_TARGET GLOBAL libwebp libwebpdemux)
target_link_libraries(veldrin_core PRIVATE PkgConfig::WEBP)
