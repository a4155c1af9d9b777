# Writes one program's build stamp source, at every build:
#   cmake -DTEMPLATE=<build_stamp.cpp.in> -DOUTPUT=<file> [-DDISTINCT_LOCK=<file>] -P <this>
# The stamp is the current local date and time as the compiler's __DATE__ and
# __TIME__ give it, joined by "_" ("Sep  6 2026_22:38:50"). Programs that pass
# the same DISTINCT_LOCK (the GPU programs of one build) take turns, and each
# waits for a second that the one before it was not stamped with.
cmake_minimum_required(VERSION 3.25)

set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)

# One reading of the clock, so that no part of the stamp is a second later.
function(current_stamp out_var)
  string(TIMESTAMP now "%m;%d;%Y_%H:%M:%S")
  list(GET now 0 month_number)
  list(GET now 1 day)
  list(GET now 2 rest)
  math(EXPR month_index "${month_number} - 1")
  list(GET months ${month_index} month)
  string(REGEX REPLACE "^0" " " day "${day}")
  set(${out_var} "${month} ${day} ${rest}" PARENT_SCOPE)
endfunction()

# Under the lock the stamps come one after another, so each need only differ
# from the one before it.
set(previous "")
if(DEFINED DISTINCT_LOCK)
  file(LOCK "${DISTINCT_LOCK}" GUARD PROCESS TIMEOUT 120)
  if(EXISTS "${DISTINCT_LOCK}.last")
    file(READ "${DISTINCT_LOCK}.last" previous)
  endif()
endif()
current_stamp(TAVIK_BUILD_STAMP)
while(TAVIK_BUILD_STAMP STREQUAL previous)
  execute_process(COMMAND "${CMAKE_COMMAND}" -E sleep 0.1)
  current_stamp(TAVIK_BUILD_STAMP)
endwhile()
if(DEFINED DISTINCT_LOCK)
  file(WRITE "${DISTINCT_LOCK}.last" "${TAVIK_BUILD_STAMP}")
endif()

configure_file("${TEMPLATE}" "${OUTPUT}" @ONLY)
