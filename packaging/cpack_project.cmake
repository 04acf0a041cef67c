# Read by cpack before each of its generators runs, with CPACK_GENERATOR naming that one.

if(CPACK_GENERATOR STREQUAL "DEB")
  # The copyright file carries the licence, so the Debian package installs every component but
  # the licence on its own. Each project here is four items: its build folder, its name, the
  # component to install (ALL by default) and the folder to install it into.
  list(TRANSFORM CPACK_INSTALL_CMAKE_PROJECTS REPLACE "^ALL$" "Unspecified" AT 2)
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
