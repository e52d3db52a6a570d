# scripts/demo: its exit status follows its verdict, on a replay of a few seconds; once as it
# is and once with one comparison spoilt on purpose.
add_test(NAME demo_verdict_pass
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/demo-verdict ${CMAKE_BINARY_DIR}
          ${CMAKE_CURRENT_BINARY_DIR}/demo-pass PASS)
add_test(NAME demo_verdict_fail_on_a_broken_check
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/demo-verdict ${CMAKE_BINARY_DIR}
          ${CMAKE_CURRENT_BINARY_DIR}/demo-fail FAIL
          "^demo: FAIL: decoder on CORR2 \\(recorded\\): [0-9]+ lines agree, 1 differ$")
# Loopback peers, and RTKLIB's rtkrcv when it is installed.
set_tests_properties(demo_verdict_pass demo_verdict_fail_on_a_broken_check PROPERTIES
  TIMEOUT 120 LABELS "net;ppp")
set_tests_properties(demo_verdict_fail_on_a_broken_check PROPERTIES
  ENVIRONMENT "VRO_DEMO_BREAK=decoder")
