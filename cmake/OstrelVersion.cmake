# The one version of the build's programs: four numbers, each 0 .. 65535.
# It is the file version of their version resources and the manager's About
# text; an update is only taken when it carries a higher one.
set(OSTREL_VERSION "${PROJECT_VERSION}.0" CACHE STRING "Version of the programs (a.b.c.d)")
if(NOT OSTREL_VERSION MATCHES "^[0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+$")
  message(FATAL_ERROR "OSTREL_VERSION ${OSTREL_VERSION} is not four numbers a.b.c.d")
endif()

# ostrel_next_version(out version): `version` with its last number one
# higher (the "newer" programs of test builds).
function(ostrel_next_version out version)
  string(REGEX MATCH "^(.*)\\.([0-9]+)$" _ "${version}")
  math(EXPR last "${CMAKE_MATCH_2} + 1")
  set(${out} "${CMAKE_MATCH_1}.${last}" PARENT_SCOPE)
endfunction()

# ostrel_add_version_resource(target version product original_name description)
# Gives a Windows program or module its version resource.
function(ostrel_add_version_resource target version product original_name description)
  string(REPLACE "." "," version_commas "${version}")
  if(original_name MATCHES "\\.[Dd][Ll][Ll]$")
    set(file_type VFT_DLL)
  else()
    set(file_type VFT_APP)
  endif()
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/version.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
endfunction()
