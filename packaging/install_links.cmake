# Runs inside `cmake --install` (and CPack). Links each program into the bin directory with a
# relative target, e.g. bin/veldrin -> ../lib/veldrin/veldrin. Both directories are taken from the
# prefix in force now, so the link holds for `--prefix`, for DESTDIR and inside the package.
# Set beforehand: VELDRIN_LINK_BINDIR, VELDRIN_LINK_PROGRAM_DIR (each relative to the prefix, or
# absolute) and VELDRIN_LINK_NAMES.
foreach(_var VELDRIN_LINK_BINDIR VELDRIN_LINK_PROGRAM_DIR VELDRIN_LINK_NAMES)
  if(NOT DEFINED ${_var})
    message(FATAL_ERROR "install_links.cmake: ${_var} is not set")
  endif()
endforeach()

foreach(_dir BINDIR PROGRAM_DIR)
  if(IS_ABSOLUTE "${VELDRIN_LINK_${_dir}}")
    set(_full_${_dir} "${VELDRIN_LINK_${_dir}}")
  else()
    set(_full_${_dir} "${CMAKE_INSTALL_PREFIX}/${VELDRIN_LINK_${_dir}}")
  endif()
endforeach()
file(RELATIVE_PATH _target_dir "${_full_BINDIR}" "${_full_PROGRAM_DIR}")

set(_link_dir "$ENV{DESTDIR}${_full_BINDIR}")
file(MAKE_DIRECTORY "${_link_dir}")
foreach(_name IN LISTS VELDRIN_LINK_NAMES)
  set(_link "${_link_dir}/${_name}")
  message(STATUS "Installing: ${_link} -> ${_target_dir}/${_name}")
  # Replaces a file or link left by an earlier install.
  file(CREATE_LINK "${_target_dir}/${_name}" "${_link}" SYMBOLIC)
  # The manifest (install_manifest.txt, and CPack's file list) names every installed file, as
  # file(INSTALL) does: without DESTDIR.
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${_full_BINDIR}/${_name}")
endforeach()
