# Run by cpack on each package it made, before it copies it out and writes its checksum.

# The three members of a Debian package (an ar archive) take their modes from the files that
# cpack wrote, that is from the umask. dpkg reads no mode there, but it would make the bytes of
# the package depend on the umask: each member header gets the mode 644.
if(CPACK_GENERATOR STREQUAL "DEB")
  foreach(package IN LISTS CPACK_PACKAGE_FILES)
    file(READ ${package} magic LIMIT 8)
    if(NOT magic STREQUAL "!<arch>\n")
      message(FATAL_ERROR "${package} is no ar archive")
    endif()
    # Each member: a header of 60 characters (name 16, time 12, owner 6, group 6, mode 8,
    # size 10, then a back quote and a newline), its bytes, and one more if their count is odd.
    file(SIZE ${package} package_size)
    string(REPEAT "." 40 name_time_owner_group)
    set(offset 8)
    while(offset LESS package_size)
      file(READ ${package} header OFFSET ${offset} LIMIT 60)
      if(NOT header MATCHES "^${name_time_owner_group}([0-9]+) +([0-9]+) +`\n$")
        message(FATAL_ERROR "${package}: no ar member header at ${offset}")
      endif()
      set(member_size ${CMAKE_MATCH_2})
      math(EXPR mode_offset "${offset} + 40")
      execute_process(COMMAND printf "%-8s" 100644
        COMMAND dd of=${package} bs=1 seek=${mode_offset} conv=notrunc status=none
        COMMAND_ERROR_IS_FATAL ANY)
      math(EXPR offset "${offset} + 60 + ${member_size} + ${member_size} % 2")
    endwhile()
  endforeach()
endif()
