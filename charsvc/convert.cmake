# The code converters of libcharsvc that work on bytes and UCS-2 without
# tables (UTF-7/UTF-8, the Japanese and Korean encodings), their tests and
# their fuzz targets.
set(CHARSVC_CONVERT_SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/utfconv.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/utf7conv.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/jisconv.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/krconv.cpp)
add_library(charsvc_convert STATIC ${CHARSVC_CONVERT_SOURCES})
target_include_directories(charsvc_convert PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})

file(GLOB CHARSVC_CONVERT_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/conv_*_test.cpp)
if(CHARSVC_CONVERT_TESTS)
  mailrelay_test(charsvc_convert_tests SOURCES ${CHARSVC_CONVERT_TESTS} ${CMAKE_CURRENT_SOURCE_DIR}/tests/codec_oracle.cpp
                 LIBS charsvc_convert)
endif()

# Bounded libFuzzer runs of the decoders.  libFuzzer needs clang; the
# targets exist only when a clang that supports -fsanitize=fuzzer is found,
# whatever compiler builds the rest.
find_program(CHARSVC_FUZZ_CXX NAMES clang++ clang++-19 clang++-18 clang++-17 clang++-16)
if(CHARSVC_FUZZ_CXX AND NOT MAILRELAY_SANITIZE)
  set(probe ${CMAKE_CURRENT_BINARY_DIR}/fuzz_probe.cpp)
  file(WRITE ${probe} "#include <cstdint>\n#include <cstddef>\nextern \"C\" int LLVMFuzzerTestOneInput(const std::uint8_t*, std::size_t) { return 0; }\n")
  execute_process(COMMAND ${CHARSVC_FUZZ_CXX} -fsanitize=fuzzer ${probe} -o ${CMAKE_CURRENT_BINARY_DIR}/fuzz_probe
                  RESULT_VARIABLE charsvc_fuzz_probe_rc OUTPUT_QUIET ERROR_QUIET)
  if(charsvc_fuzz_probe_rc EQUAL 0)
    file(GLOB charsvc_convert_headers ${CMAKE_CURRENT_SOURCE_DIR}/*.h ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/*.h)
    # charsvc_fuzz(NAME DRIVER SOURCES...): one fuzz binary and its bounded run.
    function(charsvc_fuzz name driver)
      set(sources ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/${driver} ${ARGN})
      set(bin ${CMAKE_BINARY_DIR}/tests/${name})
      add_custom_command(OUTPUT ${bin}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/tests
        COMMAND ${CHARSVC_FUZZ_CXX} -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined
                -I${CMAKE_CURRENT_SOURCE_DIR} ${sources} -o ${bin}
        DEPENDS ${sources} ${charsvc_convert_headers}
        COMMENT "Building the ${name} fuzzer with ${CHARSVC_FUZZ_CXX}")
      add_custom_target(${name} ALL DEPENDS ${bin})
      add_test(NAME ${name} COMMAND ${bin} -runs=200000 -max_total_time=10 -max_len=600 -timeout=10)
      set_tests_properties(${name} PROPERTIES LABELS slow TIMEOUT 120)
    endfunction()
    set(utf ${CMAKE_CURRENT_SOURCE_DIR}/utfconv.cpp ${CMAKE_CURRENT_SOURCE_DIR}/utf7conv.cpp)
    charsvc_fuzz(utf8_fuzz utf8_fuzz.cpp ${utf})
    charsvc_fuzz(utf7_fuzz utf7_fuzz.cpp ${utf})
    charsvc_fuzz(iso2022jp_fuzz iso2022jp_fuzz.cpp ${CMAKE_CURRENT_SOURCE_DIR}/jisconv.cpp)
    charsvc_fuzz(iso2022kr_fuzz iso2022kr_fuzz.cpp ${CMAKE_CURRENT_SOURCE_DIR}/krconv.cpp)
  endif()
endif()
