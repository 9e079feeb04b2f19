// Copy with translation: the operations through which the rest of the
// system translates text between two sessions' charsets, and through which
// the code converters reach the table-driven engine.  Their source is
// writable: the translation may change it in place (bit 7 after an ISO-2022
// shift, UCS-2 after a byte-swapped mark), so a constant text is refused.
#pragma once

#include <cstdint>

#include "cssession.h"
#include "xlate_detail.h"

// Translates length source characters (0xFFFFFFFF: up to the NUL) into out,
// which the caller sizes for the worst case.  Without flag 2 the rest of a
// counted source after a NUL is zero-filled.  0; 0x600 when the engine
// fails; the table attachment's status; a code converter's own result.
WPSTR_EXPORT wpkSTRStatus wpSTRnCpyXlate(wpSTRSession dst, wpSTRSession src, char* out, char* source, std::uint32_t length,
                            std::uint16_t flags);
// wpSTRnCpyXlate up to the NUL, terminated.
WPSTR_EXPORT wpkSTRStatus wpSTRCpyXlate(wpSTRSession dst, wpSTRSession src, char* out, char* source, std::uint16_t flags);
// Translates into out of outSize bytes in the string form (length in
// characters) or the binary form (length in bytes).  0; 0x601 when the
// output did not fit; 1 for another engine failure; the table attachment's
// status; a code converter's own result.  Flag 0x8000 reaches the engine
// even when the destination has a code converter.
WPSTR_EXPORT wpkSTRStatus wpSTRnCpyXlateDefault(wpSTRSession dst, wpSTRSession src, char* out, std::uint32_t outSize,
                                   char* source, std::uint32_t length, std::int32_t binary, std::uint16_t flags,
                                   wptSTRDetailStructTag* detail);
// The leading characters of length source bytes in UTF-8 in one pass, into
// out of outSize bytes: what the binary form into dst, a UCS-2 session, and
// UCS-2 to UTF-8 after it write for them (KNL_b_xlate_utf8_prefix), when the
// engine translates into dst (no code converter), or the EUC-JP and
// ISO-2022-JP converter does (KNLINT_jis_utf8_prefix).  *consumed and *written
// say how far it came; the caller translates the rest in two passes.  0; the
// table attachment's status.
WPSTR_EXPORT wpkSTRStatus wpSTRnXlateUtf8Prefix(wpSTRSession dst, wpSTRSession src, char* out, std::uint32_t outSize,
                                                const char* source, std::uint32_t length, std::uint32_t* consumed,
                                                std::uint32_t* written);
// The leading characters of length source bytes in UTF-8 translated into
// dst's charset in one pass, into out of outSize bytes: what UTF-8 to UCS-2
// into src, a UCS-2 session, and the binary form from src into dst after it
// write for them (KNL_b_xlate_from_utf8_prefix), when the engine translates
// into dst (no code converter).  *consumed and *written say how far it
// came; the caller translates the rest in two passes.  0; the table
// attachment's status.
WPSTR_EXPORT wpkSTRStatus wpSTRnXlateFromUtf8Prefix(wpSTRSession dst, wpSTRSession src, char* out,
                                                    std::uint32_t outSize, const char* source, std::uint32_t length,
                                                    std::uint32_t* consumed, std::uint32_t* written);

// The same on session records, for the converters inside the library.
wpkSTRStatus KNL_nCpyXlate(QNO_INFO* dst, QNO_INFO* src, std::uint8_t* out, std::uint8_t* source,
                           std::uint32_t length, std::uint16_t flags);
wpkSTRStatus KNL_nCpyXlateDefault(QNO_INFO* dst, QNO_INFO* src, std::uint8_t* out, std::uint32_t outSize,
                                  std::uint8_t* source, std::uint32_t length, std::int32_t binary,
                                  std::uint16_t flags, wptSTRDetailStructTag* detail);
