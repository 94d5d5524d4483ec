# Writes the source that defines a library's build date, run at build time
# whenever an object of the library was compiled again:
#   cmake -DOUTPUT=<source> -DSYMBOL=<symbol> -P VqBuildDate.cmake
# The date reads "Thursday October 15th 2015, 13:47:02 UTC": weekday, month,
# day of month with its English ordinal suffix, year and time of day in UTC.
string(TIMESTAMP weekday "%A" UTC)
string(TIMESTAMP month "%B" UTC)
string(TIMESTAMP day "%d" UTC)
string(TIMESTAMP rest "%Y, %H:%M:%S" UTC)
math(EXPR day "${day}")
math(EXPR lastDigit "${day} % 10")
set(suffix "th")
if(NOT (day GREATER_EQUAL 11 AND day LESS_EQUAL 13))
  if(lastDigit EQUAL 1)
    set(suffix "st")
  elseif(lastDigit EQUAL 2)
    set(suffix "nd")
  elseif(lastDigit EQUAL 3)
    set(suffix "rd")
  endif()
endif()
set(date "${weekday} ${month} ${day}${suffix} ${rest} UTC")
# Written through a temporary file and a rename, so that a compiler never
# reads a half-written source.
file(WRITE "${OUTPUT}.tmp" "extern const char ${SYMBOL}[];\nconst char ${SYMBOL}[] = \"${date}\";\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
