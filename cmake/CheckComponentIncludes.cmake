# Components reach the rest of the program only through the extension API:
# their own sources may include headers below src/api ("api/...") and the
# components' own headers ("components/...") besides Qt and the standard
# library, nothing else of the program. (The API headers
# themselves include the core headers they re-export, so the compiler's
# include path has to reach the core; this check keeps the components'
# own include lines to the API.)
#
# Script mode:  cmake (-DFILES=<one file> | -DCOMPONENT_DIR=<dir>) -DSOURCE_DIR=<src>
#               [-DSTAMP=<file>] -P CheckComponentIncludes.cmake
# fails with a message naming the file and the include.

function(tarnwick_check_component_includes source_dir)
  foreach(file IN LISTS ARGN)
    file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include")
    foreach(line IN LISTS lines)
      if(line MATCHES "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\"")
        set(name ${CMAKE_MATCH_1})
        if(NOT name MATCHES "^(api|components)/[^.][^/]*$")
          message(FATAL_ERROR "${file}: a component may include only the extension API "
                              "(\"api/...\"), not \"${name}\"")
        endif()
      elseif(line MATCHES "^[ \t]*#[ \t]*include[ \t]*<([^>]+)>")
        if(EXISTS ${source_dir}/${CMAKE_MATCH_1})
          message(FATAL_ERROR "${file}: a component may include only the extension API "
                              "(\"api/...\"), not <${CMAKE_MATCH_1}>")
        endif()
      else()
        message(FATAL_ERROR "${file}: an include the component check cannot read: ${line}")
      endif()
    endforeach()
  endforeach()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE AND (DEFINED FILES OR DEFINED COMPONENT_DIR))
  if(DEFINED COMPONENT_DIR)
    file(GLOB_RECURSE FILES ${COMPONENT_DIR}/*.cpp ${COMPONENT_DIR}/*.h)
  endif()
  tarnwick_check_component_includes(${SOURCE_DIR} ${FILES})
  if(DEFINED STAMP)
    file(TOUCH ${STAMP})
  endif()
endif()
