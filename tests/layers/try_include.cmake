# cmake -DCOMPILER=... -DINCLUDES=a|b -DDEFINITIONS=X=1|Y -DSOURCE=file.cpp -DINJECT=layer/x.h
#       -DWORK=dir -P try_include.cmake
# SOURCE must compile with these include directories and definitions, and must stop compiling,
# on INJECT not being found, once `#include "INJECT"` stands before it.
string(REPLACE "|" ";" _dirs "${INCLUDES}")
string(REPLACE "|" ";" _defs "${DEFINITIONS}")
set(_flags -std=c++20 -fsyntax-only)
foreach(_dir IN LISTS _dirs)
  list(APPEND _flags "-I${_dir}")
endforeach()
foreach(_def IN LISTS _defs)
  list(APPEND _flags "-D${_def}")
endforeach()

file(MAKE_DIRECTORY "${WORK}")
file(WRITE "${WORK}/as_it_is.cpp" "#include \"${SOURCE}\"\n")
file(WRITE "${WORK}/injected.cpp" "#include \"${INJECT}\"\n#include \"${SOURCE}\"\n")

execute_process(COMMAND ${COMPILER} ${_flags} "${WORK}/as_it_is.cpp"
                RESULT_VARIABLE _rc ERROR_VARIABLE _err OUTPUT_QUIET)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "${SOURCE} does not compile with its target's include directories:\n${_err}")
endif()

execute_process(COMMAND ${COMPILER} ${_flags} "${WORK}/injected.cpp"
                RESULT_VARIABLE _rc ERROR_VARIABLE _err OUTPUT_QUIET)
if(_rc EQUAL 0)
  message(FATAL_ERROR "${SOURCE} compiles with #include \"${INJECT}\": its layer sees a layer it does not link")
endif()
string(FIND "${_err}" "${INJECT}" _at)
if(_at EQUAL -1 OR NOT _err MATCHES "No such file|file not found")
  message(FATAL_ERROR "#include \"${INJECT}\" failed for another reason than the header being out of reach:\n${_err}")
endif()
message(STATUS "${INJECT} is out of reach of ${SOURCE}")
