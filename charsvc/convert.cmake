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
