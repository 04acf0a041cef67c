# Read by cpack before each of its generators runs, with CPACK_GENERATOR naming that one.

if(CPACK_GENERATOR STREQUAL "DEB")
  # The Debian package installs the tool and its own documents (the copyright file, which
  # carries the licence, and the documents compressed), not those of other installs. Each
  # project here is four items: its build folder, its name, the component to install (ALL by
  # default) and the folder to install it into.
  set(debian_projects ${CPACK_INSTALL_CMAKE_PROJECTS})
  list(TRANSFORM debian_projects REPLACE "^ALL$" "debian" AT 2)
  list(TRANSFORM CPACK_INSTALL_CMAKE_PROJECTS REPLACE "^ALL$" "Unspecified" AT 2)
  list(APPEND CPACK_INSTALL_CMAKE_PROJECTS ${debian_projects})
endif()

# Every member of every package gets the one time of the release, unless SOURCE_DATE_EPOCH
# names another.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  set(ENV{SOURCE_DATE_EPOCH} ${CPACK_WADPAIR_SOURCE_DATE_EPOCH})
endif()

# A zip holds local times, in the time zone of the machine that made it: the zip is made in UTC,
# so that it is the same wherever it is built.
if(CPACK_GENERATOR STREQUAL "ZIP")
  set(ENV{TZ} UTC0)
endif()
