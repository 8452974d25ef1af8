# The package's maintainer, decided when the package is made (by CPack, and
# by the install step that writes the changelog's trailer), the Debian way:
# DEBFULLNAME and DEBEMAIL when set, DEBEMAIL alone taking the name from
# "Name <address>" or else from the default; otherwise the default, the
# cache variable ZELVIK_MAINTAINER. docs/packaging.md describes it.
function(zelvik_package_maintainer out default)
  set(name "$ENV{DEBFULLNAME}")
  set(email "$ENV{DEBEMAIL}")
  if(email MATCHES "^(.*[^ ]) *<([^<>]+)>$")
    if(name STREQUAL "")
      set(name "${CMAKE_MATCH_1}")
    endif()
    set(email "${CMAKE_MATCH_2}")
  endif()
  if(email STREQUAL "")
    set(${out} "${default}" PARENT_SCOPE)
    return()
  endif()
  if(name STREQUAL "")
    string(REGEX REPLACE " *<.*$" "" name "${default}")
  endif()
  set(${out} "${name} <${email}>" PARENT_SCOPE)
endfunction()
