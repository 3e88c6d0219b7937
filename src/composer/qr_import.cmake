# Reading the QR code at import and the saved GIF afterwards.
target_sources(veldrin_core PRIVATE ${CMAKE_CURRENT_LIST_DIR}/qr_import.cpp)
target_link_libraries(veldrin_core PRIVATE veldrin_qr)
