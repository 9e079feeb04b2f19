// Every table of the table library, built from the source data.
#pragma once

#include <string>
#include <vector>

#include "kmbcs.h"

namespace tlbgen {

// Charset ids of the tables.
inline constexpr std::uint16_t kCsUcs2 = 160, kCsKmbcs = 256, kCsAscii = 31, kCsIso8859_1 = 32, kCsShiftJis = 18,
                               kCsKorean = 24, kCsBig5 = 26, kCsGbk = 27, kCsKoi8r = 3308, kCsTis620 = 3310,
                               kCsT61 = 2816, kCsIa5 = 2817, kCsAsn1 = 2832, kCsIso2022Jp = 3277,
                               kCsJisX0208 = 3300, kCsEucJp = 3301, kCsEucTw = 3302, kCsIso2022Kr = 3303,
                               kCsUtf7 = 170, kCsUtf8 = 171, kCsKmbcsVariant = 0xF007;

// The blocks of the table library in file order, from the data directory
// (charsets/, uprops.txt, case.txt, width.txt, collation.txt) and the
// KMBCS layout file.
std::vector<Bytes> build_tables(const std::string& data_dir, const std::string& layout_path);

}  // namespace tlbgen
