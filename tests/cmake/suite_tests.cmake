# Writes the CTest entries of one test program after it is built (run with cmake -P).
#
# A test's own process costs 0.05–0.25 s under the sanitizers, more than most tests take, so a
# suite runs as one entry. Suites named in ALONE wait on simulators or a terminal for seconds per
# test: each of their tests is an entry of its own, so they spread over the cores.
#
# In: EXE (the test program), OUT (the file to write), ALONE (suites run test by test, comma
# separated),
# WORKDIR, TIMEOUT (seconds per entry).
execute_process(
  COMMAND "${EXE}" --gtest_list_tests
  WORKING_DIRECTORY "${WORKDIR}"
  OUTPUT_VARIABLE listing
  RESULT_VARIABLE status
  TIMEOUT 60)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${EXE} --gtest_list_tests failed (${status}):\n${listing}")
endif()

string(REPLACE "," ";" ALONE "${ALONE}")
set(entries "")
# CMake lists split on ';' and brackets, which test names never hold, so each line is an item.
string(REPLACE "\n" ";" lines "${listing}")
set(suite "")
set(alone FALSE)
foreach(line IN LISTS lines)
  string(REGEX REPLACE "#.*" "" line "${line}")  # parameter and type comments
  string(STRIP "${line}" name)
  if(name STREQUAL "")
    continue()
  endif()
  if(line MATCHES "^[^ ]" AND NOT name MATCHES "\\.$")
    set(suite "")  # gtest_main's greeting
    set(alone FALSE)
  elseif(line MATCHES "^[^ ]")
    string(REGEX REPLACE "\\.$" "" suite "${name}")
    if(suite MATCHES "^DISABLED_")
      set(suite "")
      continue()
    endif()
    list(FIND ALONE "${suite}" found)
    if(found EQUAL -1)
      set(alone FALSE)
      string(APPEND entries
        "add_test([=[${suite}]=] [==[${EXE}]==] [==[--gtest_filter=${suite}.*]==])\n"
        "set_tests_properties([=[${suite}]=] PROPERTIES WORKING_DIRECTORY [==[${WORKDIR}]==] "
        "TIMEOUT ${TIMEOUT})\n")
    else()
      set(alone TRUE)
    endif()
  elseif(alone AND NOT suite STREQUAL "" AND NOT name MATCHES "^DISABLED_")
    set(test "${suite}.${name}")
    # A skipped test is reported as skipped only where it is the entry's one test.
    string(APPEND entries
      "add_test([=[${test}]=] [==[${EXE}]==] [==[--gtest_filter=${test}]==])\n"
      "set_tests_properties([=[${test}]=] PROPERTIES WORKING_DIRECTORY [==[${WORKDIR}]==] "
      "TIMEOUT ${TIMEOUT} SKIP_REGULAR_EXPRESSION [==[\\[  SKIPPED \\]]==])\n")
  endif()
endforeach()
file(WRITE "${OUT}" "${entries}")
