// The texts inside rich-text records: the structural check of a host
// record against its own length (so that nothing above the reader reads
// past a damaged record), the translation of the text-bearing records from
// the rich-text charset into UCS-2, and the cutting of a translated text
// record that passes the u16 length limit into several text records.
#pragma once

#include <cstdint>
#include <vector>

#include "csdefs.h"
#include "cvsresult.h"

// Text bytes one translated text record carries at most: the u16 length
// limit less the fixed part, even so that no UCS-2 character is cut.
inline constexpr std::uint32_t kCDMaxTextPiece = (0xFFFFu - 8u) & ~1u;
// Bytes of a translated style-name record: the UCS-2 name at offset 10
// has room for 36 source bytes, each one character, and a terminator.
inline constexpr std::uint32_t kCDStyleNameRecordSize = 88;

// Translates `length` counted bytes (NULs inside are characters, not an
// end) from the charset of session `src` into that of `dst`, appended to
// *out.  Unmapped characters become the substitution character.  14 when
// the string services have no tables; 1 for another failure of theirs.
wpkCVSResult cvsStrXlateCounted(wpSTRSession dst, wpSTRSession src, const void* text, std::uint32_t length,
                                std::vector<std::uint8_t>* out);

// Checks a host record of `key` and `length` bytes: a record of a known
// kind that is longer than its header must hold its whole fixed part, and
// every count, length and terminated text inside a text-bearing record
// must lie inside the record.  0, or 17 for a damaged record.
wpkCVSResult cvsCDCheckRecord(std::uint16_t key, const std::uint8_t* record, std::uint32_t length);

// The record in the reader's form, into *out: the texts of 0xFF85,
// 0xFFA9, 0xFF91, 0xFF8F and 0xA6 records translated from the session
// `richText` into the UCS-2 session `ucs2` and the lengths updated; other
// records copied.  A text record's length field may pass 0xFFFF here:
// cvsCDTextPiece cuts it.  The record must have passed cvsCDCheckRecord.
// 17 when a field's counts do not match its translated texts; 8 when a
// record other than a text record outgrows its length field.
wpkCVSResult cvsCDRecordToUCS2(wpSTRSession ucs2, wpSTRSession richText, std::uint16_t key,
                               const std::uint8_t* record, std::uint32_t length, std::vector<std::uint8_t>* out);

// One text record cut from a translated text record `full` (fixed part,
// then the whole UCS-2 text): the font id and the text from byte `offset`
// of the text, at most kCDMaxTextPiece bytes and never between the two
// halves of a surrogate pair, into *piece; *next is the offset of the rest
// (the text's length when none is left).
void cvsCDTextPiece(const std::vector<std::uint8_t>& full, std::uint32_t offset, std::vector<std::uint8_t>* piece,
                    std::uint32_t* next);
