// The converter lists (see csconverters.h).  Row n is converter set n + 1.
#include "csconverters.h"

const XlateFNRow XlateFNList[kXlateFNRows] = {
    {nullptr, nullptr, nullptr, nullptr},  // 1 ASN.1 strings
    {nullptr, nullptr, nullptr, nullptr},  // 2 T.61 fallback
    {nullptr, nullptr, nullptr, nullptr},  // 3 KMBCS / UCS-2 fallback
    {nullptr, nullptr, nullptr, nullptr},  // 4 Big5 fallback
    {nullptr, nullptr, nullptr, nullptr},  // 5 T.61 fallback from UCS-2
    {nullptr, nullptr, nullptr, nullptr},  // 6 ASN.1 strings from UCS-2
    {nullptr, nullptr, nullptr, nullptr},  // 7 GB fallback
    {nullptr, nullptr, nullptr, nullptr},  // 8 Big5 fallback
    {nullptr, nullptr, nullptr, nullptr},  // 9 empty
    {nullptr, nullptr, nullptr, nullptr},  // 10 empty
    {nullptr, nullptr, nullptr, nullptr},  // 11 ISO-2022-JP from UCS-2
    {nullptr, nullptr, nullptr, nullptr},  // 12 EUC-JP from UCS-2
    {nullptr, nullptr, nullptr, nullptr},  // 13 ISO-2022-JP
    {nullptr, nullptr, nullptr, nullptr},  // 14 EUC-JP
    {nullptr, nullptr, nullptr, nullptr},  // 15 UTF-7
    {nullptr, nullptr, nullptr, nullptr},  // 16 UTF-8
    {nullptr, nullptr, nullptr, nullptr},  // 17 EUC-TW from UCS-2
    {nullptr, nullptr, nullptr, nullptr},  // 18 EUC-TW
    {nullptr, nullptr, nullptr, nullptr},  // 19 ISO-2022-KR from UCS-2
    {nullptr, nullptr, nullptr, nullptr},  // 20 ISO-2022-KR
};

const CollateFNRow CollateFNList[kCollateFNRows] = {
    {nullptr, nullptr, nullptr, nullptr},  // 1 multi-byte (CJK) fallback
    {nullptr, nullptr, nullptr, nullptr},  // 2 Thai comparison
    {nullptr, nullptr, nullptr, nullptr},  // 3 Korean comparison
};
