# The time of the latest entry of a Debian changelog, in seconds since 1970 (UTC): the time that
# Debian's tools give SOURCE_DATE_EPOCH for a package built from it. The entry's trailer line
# gives it, as in " -- name <address>  Thu, 24 Dec 2026 23:30:00 +0000".
#   changelog_epoch(<variable> <changelog file>)
function(changelog_epoch variable changelog)
  file(STRINGS ${changelog} trailers REGEX "^ -- .*  ")
  list(GET trailers 0 trailer)
  if(NOT trailer MATCHES "  [A-Z][a-z][a-z], +([0-9]+) ([A-Z][a-z][a-z]) ([0-9]+) ([0-9]+):([0-9]+):([0-9]+) ([+-])([0-9][0-9])([0-9][0-9])$")
    message(FATAL_ERROR "${changelog}: no date in its latest trailer line '${trailer}'")
  endif()
  # Each number without its leading zeros, which math() would not take.
  set(index 0)
  foreach(name day month_name year hour minute second sign zone_hours zone_minutes)
    math(EXPR index "${index} + 1")
    set(${name} "${CMAKE_MATCH_${index}}")
  endforeach()
  foreach(name day year hour minute second zone_hours zone_minutes)
    string(REGEX REPLACE "^0+([0-9])" "\\1" ${name} "${${name}}")
  endforeach()
  set(month_names Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
  list(FIND month_names ${month_name} month)
  if(month LESS 0)
    message(FATAL_ERROR "${changelog}: no month called ${month_name}")
  endif()
  # Days since 1970-01-01, counted in years that start on the first of March, so that the leap
  # day falls at the end of its year.
  if(month LESS 2)
    math(EXPR year "${year} - 1")
    math(EXPR month "${month} + 10")
  else()
    math(EXPR month "${month} - 2")
  endif()
  math(EXPR era "${year} / 400")
  math(EXPR year_of_era "${year} - ${era} * 400")
  math(EXPR day_of_year "(153 * ${month} + 2) / 5 + ${day} - 1")
  math(EXPR day_of_era
    "${year_of_era} * 365 + ${year_of_era} / 4 - ${year_of_era} / 100 + ${day_of_year}")
  math(EXPR days "${era} * 146097 + ${day_of_era} - 719468")
  # The time in UTC: the zone's offset taken away.
  math(EXPR seconds "${days} * 86400 + ${hour} * 3600 + ${minute} * 60 + ${second}
                     - ${sign}1 * (${zone_hours} * 3600 + ${zone_minutes} * 60)")
  set(${variable} ${seconds} PARENT_SCOPE)
endfunction()
