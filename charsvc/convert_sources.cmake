# The sources of libcharsvc's converters: the byte converters that need no
# tables, and the translation engine with the converter functions that
# translation tables attach.  Listed here, before the library is made, so
# that the library and its fuzz targets both take them.
set(CHARSVC_CONVERT_SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/utfconv.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/utf7conv.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/jisconv.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/krconv.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/iso2022table.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/t61accents.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/big5udc.cpp)
# The translation engine, copy with translation, ISO-2022 switching and the
# converter functions that translation tables attach, in libcharsvc with
# the byte converters above.
set(CHARSVC_XLATE_SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/csxlate.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/csxlatecopy.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/csxlateext.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/iso2022.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/cssubsession.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/utfxlate.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/jkxlate.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/csfallback.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/asn1xlate.cpp)
