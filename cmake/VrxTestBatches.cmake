# CTest entries for a GoogleTest program, one per test suite (a large suite split
# into batches) rather than one per test.
#
# Every entry is a process of its own, and a sanitizer build's test program spends
# one to two CPU seconds before its first test (registering its globals, relocating
# and, at exit, scanning them for leaks). With one process per test, that start-up
# cost outweighed the tests themselves; a suite runs its tests one after another in
# one process, as it does when the program is run by hand.
#
# vrx_add_test_batches(<target> [PROPERTIES <name> <value>...]) lists the program's
# tests after each build (POST_BUILD), the way GoogleTest's gtest_discover_tests does,
# and writes the entries to a file that CTest includes. An entry is named after its
# suite ("Suite", or "Suite#2" for a suite's second batch of at most 25 tests) and
# its TIMEOUT is 120 s plus 30 s for each further test it runs.

set(_VRX_TEST_BATCHES_SCRIPT "${CMAKE_CURRENT_LIST_FILE}")

function(vrx_add_test_batches target)
  cmake_parse_arguments(PARSE_ARGV 1 _arg "" "" "PROPERTIES")
  set(_dir "${CMAKE_CURRENT_BINARY_DIR}")
  set(_ctest_file "${_dir}/${target}_batches.cmake")
  set(_include_file "${_dir}/${target}_batches_include.cmake")
  add_custom_command(TARGET ${target} POST_BUILD
    BYPRODUCTS "${_ctest_file}"
    COMMAND "${CMAKE_COMMAND}"
            -D "VRX_TEST_EXECUTABLE=$<TARGET_FILE:${target}>"
            -D "VRX_TEST_WORKING_DIR=${_dir}"
            -D "VRX_CTEST_FILE=${_ctest_file}"
            -D "VRX_TEST_PROPERTIES=${_arg_PROPERTIES}"
            -P "${_VRX_TEST_BATCHES_SCRIPT}"
    VERBATIM)
  file(WRITE "${_include_file}"
    "if(EXISTS \"${_ctest_file}\")\n"
    "  include(\"${_ctest_file}\")\n"
    "else()\n"
    "  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${_include_file}")
endfunction()

# ---- Script mode: run after each build of the program ----
if(CMAKE_SCRIPT_MODE_FILE AND DEFINED VRX_TEST_EXECUTABLE)
  set(VRX_BATCH_SIZE 25)
  set(VRX_TIMEOUT_BASE 120)
  set(VRX_TIMEOUT_PER_TEST 30)
  execute_process(COMMAND "${VRX_TEST_EXECUTABLE}" --gtest_list_tests
                  WORKING_DIRECTORY "${VRX_TEST_WORKING_DIR}"
                  TIMEOUT 120
                  RESULT_VARIABLE _rc
                  OUTPUT_VARIABLE _out
                  ERROR_VARIABLE _err)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "Listing the tests of ${VRX_TEST_EXECUTABLE} failed (${_rc}):\n${_out}\n${_err}")
  endif()

  # The listing: "Suite." lines, each followed by "  Test" lines; a value-
  # parameterised test or a typed suite adds a "  # GetParam() = ..." or
  # "  # TypeParam = ..." comment, which is not part of the name.
  string(REPLACE ";" "\\;" _out "${_out}")
  string(REPLACE "\n" ";" _lines "${_out}")
  set(_suites "")
  set(_suite "")
  foreach(_line IN LISTS _lines)
    if(_line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
      set(_suite "${CMAKE_MATCH_1}")
      list(APPEND _suites "${_suite}")
      set(_tests_${_suite} "")
    elseif(_line MATCHES "^  ([^ ]+)" AND _suite)
      set(_test "${CMAKE_MATCH_1}")
      # Disabled tests stay out, as GoogleTest leaves them out of a run.
      if(NOT _test MATCHES "^DISABLED_" AND NOT _suite MATCHES "^DISABLED_")
        list(APPEND _tests_${_suite} "${_test}")
      endif()
    endif()
  endforeach()

  set(_content "# Written by VrxTestBatches.cmake after each build of ${VRX_TEST_EXECUTABLE}\n")
  foreach(_suite IN LISTS _suites)
    list(LENGTH _tests_${_suite} _count)
    if(_count EQUAL 0)
      continue()
    endif()
    # Batches of nearly equal size, none larger than VRX_BATCH_SIZE.
    math(EXPR _batches "(${_count} + ${VRX_BATCH_SIZE} - 1) / ${VRX_BATCH_SIZE}")
    math(EXPR _per "(${_count} + ${_batches} - 1) / ${_batches}")
    set(_index 0)
    set(_batch 1)
    while(_index LESS _count)
      if(_batches EQUAL 1)
        set(_name "${_suite}")
        set(_filter "${_suite}.*")
        set(_size ${_count})
      else()
        set(_name "${_suite}#${_batch}")
        list(SUBLIST _tests_${_suite} ${_index} ${_per} _slice)
        list(LENGTH _slice _size)
        list(TRANSFORM _slice PREPEND "${_suite}.")
        string(JOIN ":" _filter ${_slice})
      endif()
      math(EXPR _timeout "${VRX_TIMEOUT_BASE} + ${VRX_TIMEOUT_PER_TEST} * (${_size} - 1)")
      string(APPEND _content
        "add_test([==[${_name}]==] \"${VRX_TEST_EXECUTABLE}\" [==[--gtest_filter=${_filter}]==])\n"
        "set_tests_properties([==[${_name}]==] PROPERTIES WORKING_DIRECTORY \"${VRX_TEST_WORKING_DIR}\" "
        "TIMEOUT ${_timeout} ${VRX_TEST_PROPERTIES})\n")
      math(EXPR _index "${_index} + ${_per}")
      math(EXPR _batch "${_batch} + 1")
    endwhile()
  endforeach()
  file(WRITE "${VRX_CTEST_FILE}" "${_content}")
endif()
