# SPDX-License-Identifier: MIT
# The time that a build stamps into its artefacts (the Windows program's
# header, the ZIP's members): SOURCE_DATE_EPOCH where it is set, else the
# time of the newest entry of debian/changelog, so that two builds of one
# commit give the same bytes with nothing set beforehand. Sets
# EQTAIL_SOURCE_DATE_EPOCH (seconds since 1970, UTC).
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(EQTAIL_SOURCE_DATE_EPOCH $ENV{SOURCE_DATE_EPOCH})
  return()
endif()
file(STRINGS ${PROJECT_SOURCE_DIR}/debian/changelog trailer REGEX "^ -- " LIMIT_COUNT 1)
set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
# "Tue, 15 Dec 2026 12:00:00 +0000": day, month, year, time, zone.
set(date "([0-9]+) ([A-Z][a-z][a-z]) ([0-9]+)")
set(time "([0-9]+):([0-9]+):([0-9]+) ([-+])([0-9][0-9])([0-9][0-9])")
if(NOT trailer MATCHES "  [A-Z][a-z][a-z], ${date} ${time}$")
  message(FATAL_ERROR "debian/changelog's newest entry has no date: ${trailer}")
endif()
set(day ${CMAKE_MATCH_1})
list(FIND months ${CMAKE_MATCH_2} month)
math(EXPR month "${month} + 1")
set(year ${CMAKE_MATCH_3})
math(EXPR seconds "${CMAKE_MATCH_4} * 3600 + ${CMAKE_MATCH_5} * 60 + ${CMAKE_MATCH_6}")
math(EXPR offset "${CMAKE_MATCH_7}(${CMAKE_MATCH_8} * 3600 + ${CMAKE_MATCH_9} * 60)")
# Days from 1970-01-01 to the date, in the proleptic Gregorian calendar
# (counted from March, so that a leap day ends the year).
if(month LESS_EQUAL 2)
  math(EXPR year "${year} - 1")
  math(EXPR month "${month} + 9")
else()
  math(EXPR month "${month} - 3")
endif()
math(EXPR era "${year} / 400")
math(EXPR year_of_era "${year} - ${era} * 400")
math(EXPR day_of_year "(153 * ${month} + 2) / 5 + ${day} - 1")
math(EXPR day_of_era
     "${year_of_era} * 365 + ${year_of_era} / 4 - ${year_of_era} / 100 + ${day_of_year}")
math(EXPR days "${era} * 146097 + ${day_of_era} - 719468")
math(EXPR EQTAIL_SOURCE_DATE_EPOCH "${days} * 86400 + ${seconds} - (${offset})")
