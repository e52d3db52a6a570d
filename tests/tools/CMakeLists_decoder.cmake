# tst_decoder: runs the built vro-decoder program (included by tests/tools/CMakeLists.txt).
vro_add_qtest(tst_decoder
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_decoder.cpp
  LIBS vro::rtcm Qt6::Core Qt6::Network
  TIMEOUT 120)
target_compile_definitions(tst_decoder PRIVATE VRO_DECODER_BINARY="$<TARGET_FILE:vro-decoder>")
target_include_directories(tst_decoder PRIVATE ${CMAKE_SOURCE_DIR}/tests/rtcm)  # rtcm_test_util.h
add_dependencies(tst_decoder vro-decoder)
