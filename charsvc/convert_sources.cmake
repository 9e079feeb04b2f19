# libcharsvc's sources by area: sessions, the table file, lookup and
# locales (session/); translation and ISO-2022 (xlate/); text length,
# navigation, line breaking, formatted output, detection and width
# (text/); collation (collate/); the converters (conv/).  Every header is
# included by its bare name.
set(CHARSVC_INCLUDES)
foreach(area session xlate text collate conv)
  list(APPEND CHARSVC_INCLUDES ${CMAKE_CURRENT_SOURCE_DIR}/${area})
endforeach()

# The sources of libcharsvc's converters: the byte converters that need no
# tables, and the translation engine with the converter functions that
# translation tables attach.  Listed here, before the library is made, so
# that the library and its fuzz targets both take them.
set(CHARSVC_CONVERT_SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/conv/utfconv.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/conv/utf7conv.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/conv/jisconv.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/conv/krconv.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/xlate/iso2022table.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/conv/t61accents.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/conv/big5udc.cpp)
# The translation engine, copy with translation (also through a UCS-2
# session), ISO-2022 switching and the converter functions that
# translation tables attach, in libcharsvc with the byte converters above.
set(CHARSVC_XLATE_SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/xlate/csxlate.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/xlate/csxlatecopy.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/xlate/csxlatethrough.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/xlate/csxlateext.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/xlate/iso2022.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/xlate/cssubsession.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/conv/utfxlate.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/conv/jkxlate.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/conv/jisdirect.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/conv/csfallback.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/conv/asn1xlate.cpp)
