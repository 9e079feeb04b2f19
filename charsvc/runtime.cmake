# The runtime of libcharsvc: the table library file (search, mapping,
# check), sessions and table selection, the lookup engine, locale names and
# the text functions.  libcharsvc is a shared library beside the programs
# in build/bin that needs nothing but the C library: this part uses no C++
# runtime (no exceptions, no RTTI, no allocating standard containers), and
# what the compiler may still want of it is linked in statically.
set(CHARSVC_SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/session/tlb_check.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/session/cstlb.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/session/cslocale.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/session/csselect.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/session/cssession.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/session/cscallback.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/session/csconverters.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/session/cslookup.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/session/csclass.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/session/cspropsmemo.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/session/cscharlookup.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/collate/cscollate.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/text/cstext.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/text/csdetect.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/text/cswidth.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/collate/cscompare.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/collate/cscollwalk.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/collate/cscollmb.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/collate/cscollthai.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/collate/cscollks.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/collate/cscollversion.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/text/cssearch.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/text/cskinsoku.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/text/cslinebrk.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/text/csword.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/text/cssentence.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/text/cssprintf.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/xlate/cscharconv.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/xlate/cscomposekey.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/text/csnumber.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/session/csfile.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/session/csplatform.cpp
  ${CHARSVC_CONVERT_SOURCES} ${CHARSVC_XLATE_SOURCES})
# It exports only the wpSTR calls (WPSTR_EXPORT) that its callers make,
# as libcharsvc.map lists them; everything else is hidden, the converters
# of its table and the kernel's KNL calls included.
add_library(charsvc SHARED ${CHARSVC_SOURCES})
target_include_directories(charsvc PUBLIC ${CHARSVC_INCLUDES})
# The charset ids are the registry's (headers only).
target_link_libraries(charsvc PUBLIC charsets)
target_compile_options(charsvc PRIVATE -fno-exceptions -fno-rtti)
target_link_options(charsvc PRIVATE -static-libstdc++ -static-libgcc -Wl,--as-needed -Wl,--exclude-libs,ALL
                    -Wl,--version-script=${CMAKE_CURRENT_SOURCE_DIR}/libcharsvc.map)
set_target_properties(charsvc PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
                      LINK_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/libcharsvc.map)

# The same objects as a static library, for the tests of the library's
# internals (the kernel, the table file, the converters' engines).
add_library(charsvc_internal STATIC $<TARGET_OBJECTS:charsvc>)
target_include_directories(charsvc_internal PUBLIC ${CHARSVC_INCLUDES})
target_link_libraries(charsvc_internal PUBLIC charsets)

file(GLOB CHARSVC_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/cs_*_test.cpp)
if(CHARSVC_TESTS)
  mailrelay_test(charsvc_tests SOURCES ${CHARSVC_TESTS} ${CMAKE_CURRENT_SOURCE_DIR}/tests/tlb_writer.cpp
                 LIBS charsvc_internal)
endif()

# The library's dependencies, checked on the plain build (a sanitizer build
# links the sanitizer runtimes as well).
if(NOT MAILRELAY_SANITIZE)
  add_test(NAME charsvc_needs_only_libc
           COMMAND sh -c "readelf -d $<TARGET_FILE:charsvc> | grep NEEDED > needed.txt; cat needed.txt; test \"$(grep -c . needed.txt)\" = 1 && grep -q 'libc\\.so' needed.txt")
endif()
# Only the wpSTR calls its callers make are exported: exactly the names
# of libcharsvc.exports.
add_test(NAME charsvc_exports
         COMMAND /usr/bin/python3 -B ${CMAKE_SOURCE_DIR}/tools/check_exports.py $<TARGET_FILE:charsvc>
                 ${CMAKE_CURRENT_SOURCE_DIR}/libcharsvc.exports --nm ${CMAKE_NM})

# Bounded libFuzzer runs of the file check, of the text functions and of
# line breaking, word and sentence movement and the searches.
foreach(target tlbcheck_fuzz cstext_fuzz textnav_fuzz)
  mailrelay_fuzz(${target} SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/${target}.cpp
                 ${CMAKE_CURRENT_SOURCE_DIR}/tests/tlb_writer.cpp LIBS charsvc_internal MAX_LEN 4096)
endforeach()
# The tool that writes tlbcheck_fuzz's seeds (tools/make_fuzz_seeds.py).
if(TARGET tlbcheck_fuzz)
  add_executable(tlbcheck_seeds ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/tlbcheck_seeds.cpp
                 ${CMAKE_CURRENT_SOURCE_DIR}/tests/tlb_writer.cpp)
  target_link_libraries(tlbcheck_seeds PRIVATE charsvc_internal)
  target_include_directories(tlbcheck_seeds PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
  set_target_properties(tlbcheck_seeds PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
endif()
