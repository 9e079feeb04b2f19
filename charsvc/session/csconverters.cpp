// The converter lists (see csconverters.h).  Row n is converter set n + 1.
#include "csconverters.h"

#include "cscollfn.h"
#include "csxlatefn.h"

const XlateFNRow XlateFNList[kXlateFNRows] = {
    {wpSTRInitFNASN1, wpSTRIXlateFNASN1, nullptr, wpSTRICleanupFNASN1},  // 1 ASN.1 strings
    {nullptr, nullptr, wpSTRIT61FallbackFN, nullptr},  // 2 T.61 fallback
    {wpSTRIKMBUnInitFN, nullptr, wpSTRIKMBUnFallbackFN, wpSTRIKMBUnCleanupFN},  // 3 KMBCS / UCS-2 fallback
    {nullptr, nullptr, wpSTRIBIG5FbFN, nullptr},  // 4 Big5 fallback
    {nullptr, nullptr, wpSTRIT61UFallbackFN, nullptr},  // 5 T.61 fallback from UCS-2
    {wpSTRInitFNASN1U, wpSTRIXlateFNASN1U, nullptr, wpSTRICleanupFNASN1U},  // 6 ASN.1 strings from UCS-2
    {wpSTRIGBInitFN, nullptr, wpSTRIGBFbFN, wpSTRIGBCleanupFN},  // 7 GB fallback
    {nullptr, nullptr, wpSTRIBIG5FbFN, nullptr},  // 8 Big5 fallback
    {nullptr, nullptr, nullptr, nullptr},  // 9 empty
    {nullptr, nullptr, nullptr, nullptr},  // 10 empty
    {wpSTRInitFNJISU, wpSTRIXlateFNJISU, nullptr, wpSTRICleanupFNJISU},  // 11 ISO-2022-JP from UCS-2
    {wpSTRInitFNEUCJU, wpSTRIXlateFNEUCJU, nullptr, wpSTRICleanupFNEUCJU},  // 12 EUC-JP from UCS-2
    {wpSTRInitFNJIS, wpSTRIXlateFNJIS, nullptr, wpSTRICleanupFNJIS},  // 13 ISO-2022-JP
    {wpSTRInitFNEUCJ, wpSTRIXlateFNEUCJ, nullptr, wpSTRICleanupFNEUCJ},  // 14 EUC-JP
    {nullptr, wpSTRIXlateFNUTF7, nullptr, nullptr},  // 15 UTF-7
    {nullptr, wpSTRIXlateFNUTF8, nullptr, nullptr},  // 16 UTF-8
    {nullptr, nullptr, nullptr, nullptr},  // 17 EUC-TW from UCS-2: read by a direct table
    {nullptr, nullptr, nullptr, nullptr},  // 18 EUC-TW: read by a direct table
    {wpSTRInitFNISOKRU, wpSTRIXlateFNISOKRU, nullptr, wpSTRICleanupFNISOKRU},  // 19 ISO-2022-KR from UCS-2
    {wpSTRInitFNISOKR, wpSTRIXlateFNISOKR, nullptr, wpSTRICleanupFNISOKR},  // 20 ISO-2022-KR
};

const CollateFNRow CollateFNList[kCollateFNRows] = {
    {wpSTRICollMBInitFN, nullptr, wpSTRIFNCollateFallbackMB, wpSTRICollMBCleanupFN},  // 1 multi-byte (CJK) fallback
    {nullptr, wpSTRICollateThaiFN, nullptr, nullptr},  // 2 Thai comparison
    {nullptr, wpSTRICollateKSFN, nullptr, nullptr},  // 3 Korean comparison
};
