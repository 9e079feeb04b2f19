// Translation between UTF-8 and the server's character set for the router
// stand-in: a strict UTF-8 check, then the character set services' copy
// with translation through UCS-2, each step into a buffer that grows until
// the text fits.
#include "mail_text.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "csdefs.h"
#include "cssession.h"
#include "csxlate.h"
#include "commands.h"
#include "csxlatecopy.h"
#include "osprog.h"

namespace {

wpSTRSession g_utf8 = 0, g_ucs2 = 0, g_kmbcs = 0;

// Output room tried first per source byte, and the doublings after it.
constexpr std::size_t kRoomPerByte = 4;
constexpr int kGrowths = 4;

// The length of the well-formed UTF-8 sequence at `p` (at most `n` bytes
// left), 0 when it is not one: no overlong forms, no surrogates, nothing
// above U+10FFFF.
std::size_t SequenceLength(const unsigned char* p, std::size_t n) {
  unsigned char b = p[0];
  if (b < 0x80) return 1;
  std::size_t len;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    len = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    len = 3;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    len = 4;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (n < len || p[1] < lo || p[1] > hi) return 0;
  for (std::size_t i = 2; i < len; ++i)
    if (p[i] < 0x80 || p[i] > 0xBF) return 0;
  return len;
}

// Translates `source` (up to its NUL) from session `from` into `to`.  The
// engine may change its source in place, so each attempt reads a copy.
bool Translate(wpSTRSession to, wpSTRSession from, const std::string& source, std::string* out) {
  std::size_t room = (source.size() + 1) * kRoomPerByte;
  for (int attempt = 0; attempt <= kGrowths; ++attempt, room *= 2) {
    std::string copy = source + std::string(4, '\0');
    std::vector<char> buf(room + 4, '\0');
    wptSTRDetailStructTag detail{};
    wpkSTRStatus st = wpSTRnCpyXlateDefault(to, from, buf.data(), static_cast<std::uint32_t>(room), copy.data(), kToNul,
                                            0, kXlateTerminate, &detail);
    if (st == wpkSTRSuccess) {
      out->assign(buf.data(), buf.size());
      return true;
    }
    if (st != wpkSTROutputTooSmall) return false;
  }
  return false;
}

// The UCS-2 text of `out` up to its two-byte NUL, the NUL included.
void CutUcs2(std::string* text) {
  std::size_t at = 0;
  while (at + 1 < text->size() && ((*text)[at] || (*text)[at + 1])) at += 2;
  text->resize(std::min(text->size(), at + 2));
}

}  // namespace

bool MailTextOpen(std::string* why) {
  // The table library lies beside the programs.
  TavornNameProgramDirectory();
  if (wpSTROpenStrSession(&g_utf8, -2, nullptr, CSID_UTF8) != wpkSTRSuccess ||
      wpSTROpenStrSession(&g_ucs2, -2, nullptr, CSID_UCS2) != wpkSTRSuccess ||
      wpSTROpenStrSession(&g_kmbcs, -2, nullptr, CSID_KMBCS) != wpkSTRSuccess) {
    MailTextClose();
    *why = "the character set tables (krvcsx13.tlb) cannot be opened";
    return false;
  }
  return true;
}

void MailTextClose() {
  for (wpSTRSession* s : {&g_utf8, &g_ucs2, &g_kmbcs}) {
    if (*s) wpSTRCloseStrSession(*s);
    *s = 0;
  }
}

bool MailToServerText(std::string_view utf8, std::string* out, std::string* why) {
  out->clear();
  const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
  for (std::size_t at = 0; at < utf8.size();) {
    if (p[at] == 0) {
      *why = "holds a NUL byte";
      return false;
    }
    std::size_t n = SequenceLength(p + at, utf8.size() - at);
    if (n == 0) {
      *why = "is not UTF-8 (byte " + std::to_string(at) + ")";
      return false;
    }
    at += n;
  }
  if (utf8.empty()) return true;
  std::string source(utf8);
  std::string ucs2, kmbcs;
  if (!Translate(g_ucs2, g_utf8, source, &ucs2)) {
    *why = "cannot be translated";
    return false;
  }
  CutUcs2(&ucs2);
  if (!Translate(g_kmbcs, g_ucs2, ucs2, &kmbcs)) {
    *why = "cannot be translated into the server's character set";
    return false;
  }
  *out = kmbcs.c_str();
  return true;
}

std::string MailFromServerText(std::string_view text) {
  std::string source(text), ucs2, utf8;
  if (!source.empty() && Translate(g_ucs2, g_kmbcs, source, &ucs2)) {
    CutUcs2(&ucs2);
    if (Translate(g_utf8, g_ucs2, ucs2, &utf8)) return utf8.c_str();
  }
  for (char& c : source)
    if (static_cast<unsigned char>(c) >= 0x80) c = '?';
  return source;
}
