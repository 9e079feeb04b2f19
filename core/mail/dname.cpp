// Distinguished names: parse, abbreviate, canonicalise.
#include "dname.h"

#include <cstring>
#include <string>
#include <vector>

#include "mailstatus.h"

namespace {

// Hierarchical names are cut at each slash into components, untyped ones get a type by position,
// and the list is then copied into a struct or joined back into text. split must finish before
// assignTypes runs, because the position rule needs the complete list. Abbreviation skips
// assignTypes, since it drops the types anyway. A flat name bypasses all of this and is copied
// byte for byte, blanks included.
struct Comp {
  std::string type;  // upper-cased type label, "" when untyped
  std::string value;
};

std::string upperAscii(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return s;
}

std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(' ');
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(' ');
  return s.substr(b, e - b + 1);
}

bool isKnownType(const std::string& t) {
  return t == "CN" || t == "OU" || t == "O" || t == "C";
}

// Yields at least one component, and empty parts count: "a//b" gives three, the middle one with an
// empty value.
std::vector<Comp> split(const char* name) {
  std::vector<Comp> out;
  std::string s(name);
  size_t start = 0;
  for (;;) {
    size_t slash = s.find('/', start);
    std::string part = trim(s.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
    Comp c;
    size_t eq = part.find('=');
    std::string label = eq == std::string::npos ? "" : upperAscii(trim(part.substr(0, eq)));
    // Only CN, OU, O and C count as labels; in "X=a" the label is unknown, so the whole text stays
    // as an untyped value.
    if (eq != std::string::npos && isKnownType(label)) {
      c.type = label;
      c.value = trim(part.substr(eq + 1));
    } else {
      c.value = part;
    }
    out.push_back(c);
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return out;
}

bool isFlat(const char* name) { return !std::strchr(name, '/') && !std::strchr(name, '='); }

// Types by position for untyped components: CN first, O last, OU between.
void assignTypes(std::vector<Comp>& comps) {
  // "a/b/c/d" becomes CN, OU, OU, O. The test for the first position comes first, so a lone
  // component becomes CN and not O.
  for (size_t i = 0; i < comps.size(); ++i) {
    if (!comps[i].type.empty()) continue;
    if (i == 0)
      comps[i].type = "CN";
    else if (i + 1 == comps.size())
      comps[i].type = "O";
    else
      comps[i].type = "OU";
  }
}

STATUS put(const std::string& s, char* out, WORD size) {
  if (!out || size == 0) return ERR_DN_TOO_LONG;
  // The terminator needs a byte too: a size of 4 takes at most 3 characters. A longer text leaves
  // an empty string, not a cut name.
  if (s.size() >= size) {
    out[0] = 0;
    return ERR_DN_TOO_LONG;
  }
  std::memcpy(out, s.c_str(), s.size() + 1);
  return NOERROR;
}

bool copyPart(char* dst, const std::string& s) {
  if (s.size() >= static_cast<size_t>(DN_PART_SIZE)) return false;
  std::memcpy(dst, s.c_str(), s.size() + 1);
  return true;
}

}  // namespace

STATUS DNParse(const char* name, DN_COMPONENTS* out) {
  if (!name || !out) return ERR_DN_BAD_NAME;
  std::memset(out, 0, sizeof *out);
  MailRegisterStatusTexts();
  if (isFlat(name)) {
    out->Hierarchical = FALSE_;
    return copyPart(out->CN, name) ? NOERROR : ERR_DN_TOO_LONG;
  }
  std::vector<Comp> comps = split(name);
  assignTypes(comps);
  out->Hierarchical = TRUE_;
  // A repeated CN, O or C overwrites the earlier one, while OUs are collected in order and a fifth
  // is refused. On an error, out keeps the parts copied so far.
  for (const Comp& c : comps) {
    bool ok = true;
    if (c.type == "CN")
      ok = copyPart(out->CN, c.value);
    else if (c.type == "O")
      ok = copyPart(out->O, c.value);
    else if (c.type == "C")
      ok = copyPart(out->C, c.value);
    else if (out->OUCount < DN_MAX_OU)
      ok = copyPart(out->OU[out->OUCount++], c.value);
    else
      return ERR_DN_BAD_NAME;
    if (!ok) return ERR_DN_TOO_LONG;
  }
  return NOERROR;
}

STATUS DNAbbreviate(const char* name, char* out, WORD size) {
  if (!name) return ERR_DN_BAD_NAME;
  MailRegisterStatusTexts();
  if (isFlat(name)) return put(name, out, size);
  std::string result;
  for (const Comp& c : split(name)) {
    if (!result.empty()) result += '/';
    result += c.value;
  }
  return put(result, out, size);
}

STATUS DNCanonicalize(const char* name, char* out, WORD size) {
  if (!name) return ERR_DN_BAD_NAME;
  MailRegisterStatusTexts();
  if (isFlat(name)) return put(name, out, size);
  std::vector<Comp> comps = split(name);
  assignTypes(comps);
  std::string result;
  for (const Comp& c : comps) {
    if (!result.empty()) result += '/';
    result += c.type + "=" + c.value;
  }
  return put(result, out, size);
}
