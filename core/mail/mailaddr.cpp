// The core's mail-address parser.
#include "mailaddr.h"

#include <cstring>
#include <string>

#include "mailstatus.h"

namespace {

// Splits a text at one separator, trims both halves into strings of their own and copies them to
// the caller's buffers. Both functions end in put, which refuses a missing buffer like one that is
// too small, so callers must supply both. After a too-long error the first buffer may already hold
// its part.
std::string trimBlanks(std::string_view s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string_view::npos) return "";
  size_t e = s.find_last_not_of(" \t");
  return std::string(s.substr(b, e - b + 1));
}

bool put(const std::string& s, char* out, WORD size) {
  if (!out || size == 0 || s.size() >= size) {
    if (out && size) out[0] = 0;
    return false;
  }
  std::memcpy(out, s.c_str(), s.size() + 1);
  return true;
}

}  // namespace

STATUS MailParseAddress(const char* address, char* name, WORD nameSize, char* domain,
                        WORD domainSize) {
  MailRegisterStatusTexts();
  // Cleared first so that the early returns leave empty strings; address must therefore not share
  // memory with name or domain.
  if (name && nameSize) name[0] = 0;
  if (domain && domainSize) domain[0] = 0;
  if (!address) return ERR_MAIL_ADDR_EMPTY;
  std::string_view a(address);
  size_t at = a.rfind('@');
  std::string n = trimBlanks(at == std::string_view::npos ? a : a.substr(0, at));
  std::string d = at == std::string_view::npos ? "" : trimBlanks(a.substr(at + 1));
  if (n.empty()) return ERR_MAIL_ADDR_EMPTY;
  if (!put(n, name, nameSize) || !put(d, domain, domainSize)) return ERR_MAIL_ADDR_TOO_LONG;
  return NOERROR;
}

STATUS MailSplitDomainPath(const char* path, char* domain, WORD domainSize, char* server,
                           WORD serverSize) {
  MailRegisterStatusTexts();
  // Unlike an empty address, an empty or null path is no error and gives two empty strings.
  std::string_view p(path ? path : "");
  size_t colon = p.find(':');
  std::string d = trimBlanks(colon == std::string_view::npos ? p : p.substr(0, colon));
  std::string s = colon == std::string_view::npos ? "" : trimBlanks(p.substr(colon + 1));
  if (!put(d, domain, domainSize) || !put(s, server, serverSize)) return ERR_MAIL_ADDR_TOO_LONG;
  return NOERROR;
}
