// The table lookup engine KNLINT_lookup, the KMBCS and double-byte
// character rules it relies on (group sizes, lead bytes, the built-in KMBCS
// lead-byte table), the per-class lookups built on it and the collation
// masks and weights.
#pragma once

#include <cstdint>

#include "csdefs.h"
#include "cssession.h"

// Engine status values.
inline constexpr std::uint32_t kLkNotConsumed = 1;   // key read without consuming the source
inline constexpr std::uint32_t kLkOneChar = 2;
inline constexpr std::uint32_t kLkCombined = 3;      // a character with the one after it
inline constexpr std::uint32_t kLkNoRoom = 6;        // room needed is in the output size
inline constexpr std::uint32_t kLkBadSubtable = 7;
inline constexpr std::uint32_t kLkUnmapped = 0xFFFF;

// Engine mode and flags.
inline constexpr std::uint32_t kLkModeNoCombine = 1;
inline constexpr std::uint16_t kLkGroupMask = 0x00FF;  // output group for kinds 0x43-0x45 (translation mode)
inline constexpr std::uint16_t kLkXlateMode = 0x0100;
inline constexpr std::uint16_t kLkCombineNext = 0x0200;

// KMBCS groups.
inline constexpr std::uint8_t kGroupLatin1 = KMBCS_GROUP_LATIN1;
inline constexpr std::uint8_t kGroupJapanese = KMBCS_GROUP_JAPANESE;
inline constexpr std::uint8_t kGroupFirstDouble = KMBCS_GROUP_JAPANESE;
inline constexpr std::uint8_t kGroupLastBuiltinDouble = KMBCS_GROUP_SIMP_CHINESE;
inline constexpr std::uint8_t kGroupFirstAllLead = KMBCS_GROUP_UNICODE;
inline constexpr std::uint8_t kGroupLastDouble = 0x17;

// Reads one character (or a character with the one after it) from *source
// in the session's charset, looks it up in table and writes the value.
// *outSize: in the room, out the bytes written.  Returns the source bytes
// read (0 when the source was left where it was).  Never reads past a NUL
// that ends the text.
std::uint32_t KNLINT_lookup(const std::uint8_t** source, std::uint32_t mode, const std::uint8_t* table,
                            std::uint8_t* out, std::uint32_t* outSize, std::uint32_t* status, const QNO_INFO* s,
                            std::uint16_t flags);

// The key a look-up without combining and without flags (a property
// look-up's) reads for the character at p, given room bytes of output, and
// the source bytes it takes; false when the key is a sequence of units or
// the look-up ends before it reads a table.  In one charset and KMBCS group
// the key and the count of bytes name the bytes read.
bool KNLINT_plain_key(const QNO_INFO* s, const std::uint8_t* p, std::uint32_t room, std::uint32_t* key,
                      std::uint32_t* read);

// Looks a ready key up in the descriptor at desc (inside a table block) and
// writes the value; the same status values as KNLINT_lookup.  bytesRead is
// what "copy the source" writes for a missing key.
void KNLINT_lookup_key(const std::uint8_t* desc, std::uint32_t key, std::uint8_t* out, std::uint32_t* outSize,
                       std::uint32_t* status, std::uint8_t outGroup, bool xlateMode, const std::uint8_t* bytesRead,
                       std::uint32_t bytesReadLen);

// Size of a KMBCS group's characters, the group byte included (grpsize).
std::uint8_t KNLINT_grpsize(std::uint8_t group);
// True for a double-byte KMBCS group (0x10..0x17).
bool KNLINT_is_double_group(std::uint8_t group);
// True when the byte at p is a lead byte of the group: by the lead-byte
// table when given, else by the built-in rules.
bool KNLINT_is_leadbyte(const std::uint8_t* p, const std::uint8_t* leadTable, std::uint8_t group);
// The KMBCS group of a double-byte charset, 0 for others (KNLINT_CSTOGRPMAP).
std::uint8_t KNLINT_CSTOGRPMAP(CSID charset);
// The built-in "KMBCS Lead Byte Table" block.
const std::uint8_t* KNLINT_kmbcs_leadbyte_table();
// True for the one-byte KMBCS controls TAB, CR and LF.
constexpr bool KNLINT_is_tab_cr_lf(std::uint8_t b) { return b == 0x09 || b == 0x0A || b == 0x0D; }
// Size of the KMBCS character at p, which starts with a non-ASCII byte,
// never counting past a NUL.
std::uint32_t KNLINT_sizenonascii(const std::uint8_t* p, std::uint8_t optGroup, const std::uint8_t* leadTable);

// Bytes the engine reads for the KMBCS character at p (its key's
// character); 0 at the NUL that ends the text, never past it.
std::uint32_t KNLINT_kmbcs_size(const std::uint8_t* p, std::uint8_t optGroup, const std::uint8_t* leadTable);
// The same through the built-in lead-byte rules (no session's table).
std::uint32_t KNLINT_sized2INT(const std::uint8_t* p, std::uint8_t optGroup);
// Bytes of a UCS-2 text (host order) before its zero unit.
std::uint32_t KNLINT_UNI_sized(const std::uint8_t* p);
// Writes the KMBCS character form (n bytes: a group byte and its bytes, or
// an ASCII byte) into out in its shortest form for the optimization group,
// as the engine's KMBCS output kinds do.  Returns the bytes of that form;
// nothing is written when they exceed room.
std::uint32_t KNLINT_put_kmbcs_shortest(const std::uint8_t* form, std::uint32_t n, std::uint8_t optGroup,
                                        std::uint8_t* out, std::uint32_t room);

// Per-class lookups.
// The property of the character at p (0: none), kept in the session's
// property memo; KNLINT_props_direct asks the table every time.
WPSTR_EXPORT std::uint16_t wpSTRIGetProps(const QNO_INFO* s, const std::uint8_t* p);
std::uint16_t KNLINT_props_direct(const QNO_INFO* s, const std::uint8_t* p);
WPSTR_EXPORT std::uint16_t wpSTRIToXTableLookup(const QNO_INFO* s, const std::uint8_t* table, const std::uint8_t* p);
WPSTR_EXPORT std::uint16_t wpSTRIStripAccLookup(const QNO_INFO* s, const std::uint8_t* p);
std::uint16_t KNLINT_unicode_isnonspacing(const std::uint8_t* p, const std::uint8_t* nonSpacingTable);
// Count of leading characters 0x20-0x7F, TAB, CR, LF (and NUL unless
// stopAtNul) within len bytes.
std::uint32_t KNLINT_ascii_bytesINT(const std::uint8_t* p, std::uint32_t len, bool stopAtNul);
// The same for UCS-2 units; len in units (or bytes when inBytes); *other
// gets the first unit that is not counted (0 when none).
std::uint32_t KNLINT_UNI_ascii_bytesINT(const std::uint16_t* p, std::uint32_t len, bool inBytes, bool stopAtNul,
                                        std::uint16_t* other);
WPSTR_EXPORT std::uint32_t wpSTRIGetUnalignedULong(const void* p);
WPSTR_EXPORT void wpSTRISetUnalignedULong(void* p, std::uint32_t v);

// Collation: flags and masks of the session from its class-4 table.
WPSTR_EXPORT void wpSTRISetupCollationFlags(QNO_INFO* s);
// Weight of the next character of UCS-2 (wpSTRICollVal) or KMBCS text.
WPSTR_EXPORT wpkSTRStatus wpSTRICollVal(QNO_INFO* s, const std::uint8_t** source, std::uint32_t* weight, std::uint32_t* pending,
                           std::uint32_t caseBits, std::uint32_t maskA, std::uint32_t maskB, std::uint32_t* left);
WPSTR_EXPORT wpkSTRStatus wpSTRICollValKMBCS(QNO_INFO* s, const std::uint8_t** source, std::uint32_t* weight,
                                std::uint32_t* pending, std::uint32_t caseBits, std::uint32_t maskA,
                                std::uint32_t maskB, std::uint32_t* left);
