// EUC-JP and ISO-2022-JP straight into UTF-8: the leading characters of a
// text that the Japanese converter would take through Shift-JIS and its
// table into UCS-2, decoded in one pass to the same values and written as
// UTF-8, for wpSTRnXlateUtf8Prefix.
#pragma once

#include <cstdint>

#include "cssession.h"

// The leading characters of length bytes of source (a counted text in the
// charset of src, EUC-JP or ISO-2022-JP) in UTF-8 into out (outSize
// bytes), when dst is a UCS-2 session whose code converter is the Japanese
// one of that charset: ASCII, JIS X 0208 pairs, half-width katakana and
// the escape sequences of ISO-2022-JP, each as the converter and the
// translation of its Shift-JIS text write it.  Stops before the first
// other byte or sequence (a control, SS3, an invalid or unmapped pair, one
// of the user-defined area, a value the two passes check: a surrogate,
// U+FFFD, a byte-order mark, U+FFFF) and before a character whose UTF-8 does not fit; ISO-2022-JP
// text only where the decoder is in ASCII, so that the rest reads as a text
// of its own.  *consumed and *written say how far it came (0 for other
// sessions).  0, or wpkSTRFailure for a missing argument.
wpkSTRStatus KNLINT_jis_utf8_prefix(QNO_INFO* dst, QNO_INFO* src, const std::uint8_t* source, std::uint32_t length,
                                    std::uint8_t* out, std::uint32_t outSize, std::uint32_t* consumed,
                                    std::uint32_t* written);
