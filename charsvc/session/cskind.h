// The four kinds of session text (UCS-2, KMBCS, double-byte, single-byte)
// and the reading of one UCS-2 unit, shared by the text, search, break and
// formatting functions.
#pragma once

#include <cstdint>

#include "cssession.h"
#include "tlb_format.h"

enum class STRKind { UCS2, KMBCS, DBCS, SBCS };

// The kind of text a session's charset holds.
inline STRKind KNL_kind(const QNO_INFO* s) {
  switch (s->charset) {
    case CSID_UCS2: return STRKind::UCS2;
    case CSID_KMBCS: return STRKind::KMBCS;
    case CSID_SJIS: case CSID_KSC5601: case CSID_BIG5: case CSID_GB: case CSID_DBCS_SJISLEAD: return STRKind::DBCS;
    default: return STRKind::SBCS;
  }
}

// The UCS-2 unit at p (texts need not be aligned).
inline std::uint16_t KNL_unit(const char* p) { return tlb::tlb_get_u16(p); }
// Writes the UCS-2 unit u at p.
inline void KNL_put_unit(char* p, std::uint16_t u) { tlb::tlb_put_u16(p, u); }
