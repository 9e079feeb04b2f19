// The converter functions that translation tables attach by their converter
// set (the rows of XlateFNList): translate functions that do a whole
// translation, fallbacks for one character the tables cannot map, and the
// init and clean-up functions that open and close their sub-sessions.
// Every translate function and fallback has the wpSTRXlateFN arguments:
// destination, source, output, room, source position, source length (or
// characters left), binary form, flags, detail record, parameter.
#pragma once

#include "cssession.h"
#include "xlate_detail.h"

#define WPSTR_XLATE_FN(name)                                                                 \
  WPSTR_EXPORT                                                                               \
  wpkSTRStatus name(QNO_INFO* dst, QNO_INFO* src, std::uint8_t* out, std::uint32_t room,     \
                    std::uint8_t** source, std::uint32_t length, std::uint32_t binaryForm,   \
                    std::uint32_t flags, wptSTRDetailStructTag* detail, std::uint16_t param)

// UTF-7 (CSID_UTF7) and UTF-8 (CSID_UTF8) to and from UCS-2.
WPSTR_XLATE_FN(wpSTRIXlateFNUTF7);
WPSTR_XLATE_FN(wpSTRIXlateFNUTF8);

// ISO-2022-JP and raw JIS X 0208, EUC-JP, ISO-2022-KR to and from UCS-2
// (the ...U functions) and KMBCS, through the national double-byte tables.
WPSTR_XLATE_FN(wpSTRIXlateFNJISU);
WPSTR_XLATE_FN(wpSTRIXlateFNJIS);
WPSTR_XLATE_FN(wpSTRIXlateFNEUCJU);
WPSTR_XLATE_FN(wpSTRIXlateFNEUCJ);
WPSTR_XLATE_FN(wpSTRIXlateFNISOKRU);
WPSTR_XLATE_FN(wpSTRIXlateFNISOKR);
WPSTR_EXPORT wpkSTRStatus wpSTRInitFNJISU(QNO_INFO* s);
WPSTR_EXPORT wpkSTRStatus wpSTRICleanupFNJISU(QNO_INFO* s);
WPSTR_EXPORT wpkSTRStatus wpSTRInitFNJIS(QNO_INFO* s);
WPSTR_EXPORT wpkSTRStatus wpSTRICleanupFNJIS(QNO_INFO* s);
WPSTR_EXPORT wpkSTRStatus wpSTRInitFNEUCJU(QNO_INFO* s);
WPSTR_EXPORT wpkSTRStatus wpSTRICleanupFNEUCJU(QNO_INFO* s);
WPSTR_EXPORT wpkSTRStatus wpSTRInitFNEUCJ(QNO_INFO* s);
WPSTR_EXPORT wpkSTRStatus wpSTRICleanupFNEUCJ(QNO_INFO* s);
WPSTR_EXPORT wpkSTRStatus wpSTRInitFNISOKRU(QNO_INFO* s);
WPSTR_EXPORT wpkSTRStatus wpSTRICleanupFNISOKRU(QNO_INFO* s);
WPSTR_EXPORT wpkSTRStatus wpSTRInitFNISOKR(QNO_INFO* s);
WPSTR_EXPORT wpkSTRStatus wpSTRICleanupFNISOKR(QNO_INFO* s);

// ASN.1 strings to and from KMBCS and UCS-2.
WPSTR_XLATE_FN(wpSTRIXlateFNASN1);
WPSTR_XLATE_FN(wpSTRIXlateFNASN1U);
WPSTR_EXPORT wpkSTRStatus wpSTRInitFNASN1(QNO_INFO* s);
WPSTR_EXPORT wpkSTRStatus wpSTRICleanupFNASN1(QNO_INFO* s);
WPSTR_EXPORT wpkSTRStatus wpSTRInitFNASN1U(QNO_INFO* s);
WPSTR_EXPORT wpkSTRStatus wpSTRICleanupFNASN1U(QNO_INFO* s);

// Fallbacks: T.61 accent pairs, KMBCS and Unicode across the CJK groups,
// Big5 user-defined characters, GB through the extended GB charset.
WPSTR_XLATE_FN(wpSTRIT61FallbackFN);
WPSTR_XLATE_FN(wpSTRIT61UFallbackFN);
WPSTR_XLATE_FN(wpSTRIKMBUnFallbackFN);
WPSTR_XLATE_FN(wpSTRIBIG5FbFN);
WPSTR_XLATE_FN(wpSTRIGBFbFN);
WPSTR_EXPORT wpkSTRStatus wpSTRIKMBUnInitFN(QNO_INFO* s);
WPSTR_EXPORT wpkSTRStatus wpSTRIKMBUnCleanupFN(QNO_INFO* s);
WPSTR_EXPORT wpkSTRStatus wpSTRIGBInitFN(QNO_INFO* s);
WPSTR_EXPORT wpkSTRStatus wpSTRIGBCleanupFN(QNO_INFO* s);

// Fallback result: the character is not handled here.
inline constexpr wpkSTRStatus kFallbackNotHandled = 0xFFFF;
