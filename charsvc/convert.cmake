# The code converters of libcharsvc that work on bytes and UCS-2 without
# tables (UTF-7/UTF-8, the Japanese and Korean encodings), their tests and
# their fuzz targets.
add_library(charsvc_convert STATIC ${CHARSVC_CONVERT_SOURCES})
target_include_directories(charsvc_convert PUBLIC ${CHARSVC_INCLUDES})
target_link_libraries(charsvc_convert PUBLIC charsets)


file(GLOB CHARSVC_CONVERT_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/conv_*_test.cpp)
if(CHARSVC_CONVERT_TESTS)
  mailrelay_test(charsvc_convert_tests SOURCES ${CHARSVC_CONVERT_TESTS}
                 LIBS charsvc_convert)
endif()

# csconv: a file or standard input from one charset to another through
# the library, as iconv does.  The C++ runtime is linked in, as in
# libcharsvc: loading and relocating libstdc++ took more than a
# millisecond of every run, as long as the conversion of a small file.
add_executable(csconv ${CMAKE_CURRENT_SOURCE_DIR}/csconv/csconv.cpp ${CMAKE_CURRENT_SOURCE_DIR}/csconv/csconv_stream.cpp)
target_include_directories(csconv PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/csconv)
target_link_libraries(csconv PRIVATE charsvc)
if(NOT MAILRELAY_SANITIZE AND NOT MAILRELAY_FUZZ)
  target_link_options(csconv PRIVATE -static-libstdc++ -static-libgcc)
  add_test(NAME csconv_loads_no_cxx_runtime
           COMMAND sh -c "readelf -d $<TARGET_FILE:csconv> | grep NEEDED; ! readelf -d $<TARGET_FILE:csconv> | grep NEEDED | grep -q 'libstdc++\\|libgcc_s'")
endif()

# Translations through sessions of the table library the build writes.
file(GLOB CHARSVC_XLATE_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/xlate_*_test.cpp)
if(CHARSVC_XLATE_TESTS)
  mailrelay_test(charsvc_xlate_tests SOURCES ${CHARSVC_XLATE_TESTS}
                 ${CMAKE_CURRENT_SOURCE_DIR}/csconv/csconv_stream.cpp LIBS charsvc_internal)
  target_include_directories(charsvc_xlate_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/csconv)
  add_dependencies(charsvc_xlate_tests csconv)
endif()

# Bounded libFuzzer runs of the decoders (and the encoders beside them).
foreach(target utf8_fuzz utf7_fuzz iso2022jp_fuzz iso2022kr_fuzz)
  mailrelay_fuzz(${target} SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/${target}.cpp LIBS charsvc_convert MAX_LEN 600)
endforeach()
mailrelay_fuzz(xlate_fuzz SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/xlate_fuzz.cpp LIBS charsvc_internal MAX_LEN 600)
if(TARGET xlate_fuzz)
  add_dependencies(xlate_fuzz tablelibrary)
endif()
