# Read by cpack before each of its generators runs, with CPACK_GENERATOR naming that one.

if(CPACK_GENERATOR STREQUAL "DEB")
  # The copyright file carries the licence, so the Debian package installs every component but
  # the licence on its own. Each project here is four items: its build folder, its name, the
  # component to install (ALL by default) and the folder to install it into.
  list(TRANSFORM CPACK_INSTALL_CMAKE_PROJECTS REPLACE "^ALL$" "Unspecified" AT 2)
endif()
