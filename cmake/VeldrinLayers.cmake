# Which layer may include which.
#
# Headers are included by their path below src/ ("pictures/pictures.h"), but no target has src/
# itself as an include directory. veldrin_layer(<target> <folder>) gives the layer in
# src/<folder> an include root of its own in the build tree, holding one link, <folder> ->
# src/<folder>, and hands that root to <target>: to its own sources, and through CMake's usage
# requirements to every target that links it (publicly linked layers on to their dependants in
# turn). A source therefore finds the headers of its own layer and of the layers its target
# links, and an include of any other layer does not compile. tests/layers checks that it stays so.
function(veldrin_layer target folder)
  string(REPLACE "/" "+" _name "${folder}")
  set(_root "${CMAKE_BINARY_DIR}/layers/${_name}")
  get_filename_component(_parent "${_root}/${folder}" DIRECTORY)
  file(MAKE_DIRECTORY "${_parent}")
  file(CREATE_LINK "${CMAKE_SOURCE_DIR}/src/${folder}" "${_root}/${folder}" SYMBOLIC)
  get_target_property(_type ${target} TYPE)
  if(_type STREQUAL "INTERFACE_LIBRARY")
    set(_scope INTERFACE)
  elseif(_type STREQUAL "EXECUTABLE" OR _type STREQUAL "MODULE_LIBRARY")
    set(_scope PRIVATE)
  else()
    set(_scope PUBLIC)
  endif()
  target_include_directories(${target} ${_scope} "${_root}")
endfunction()
