// MIME header parsing: the MIME-Version, Content-Type, Content-Transfer-
// Encoding, Content-ID, Content-Description and Content-Disposition values
// of one entity into its MIMEINFO record (RFC 1521 tokens, tspecials,
// quoted strings and comments, with the task's code tables), the release
// of a record and its lists, and the deep copy a nested level takes.
#include <cstring>
#include <string>
#include <vector>

#include "ic.h"

namespace {

// In all these tables the names are lower case and in ascending order, and the null row carries
// the next code after the known ones. Callers pass cmdbsrch the row count without the null row (7
// here), so a new name needs its sorted place, a higher count at the call, and a check of code
// that tests the null row's number.
const cmdb_tab type_list[] = {{"application", 4}, {"audio", 6}, {"image", 5}, {"message", 3},
                              {"multipart", 2},   {"text", 1},  {"video", 7}, {nullptr, 8}};
const cmdb_tab subtype_list[] = {
    {"alternative", 3}, {"appledouble", 20}, {"applefile", 19},  {"basic", 13},          {"digest", 4},
    {"enriched", 15},   {"external-body", 8}, {"gif", 11},        {"jpeg", 12},           {"mac-binhex40", 21},
    {"mixed", 2},       {"mpeg", 14},        {"octet-stream", 9}, {"parallel", 5},        {"partial", 7},
    {"plain", 1},       {"postscript", 10},  {"rfc822", 6},       {"richtext", 18},       {"x-korvel-encap1", 16},
    {"x-korvel-encap2", 17}, {nullptr, 22}};
const cmdb_tab enc_list[] = {{"7bit", 1},   {"8bit", 2},     {"base64", 3},     {"binary", 4}, {"quoted-printable", 5},
                             {"uuencode", 6}, {"x-uue", 6}, {"x-uuencode", 6}, {nullptr, 7}};
const cmdb_tab access_type_list[] = {{"afs", 4},        {"anon-ftp", 3}, {"ftp", 1}, {"local_file", 5},
                                     {"mail_server", 6}, {"tftp", 2},    {"url", 7}, {nullptr, 8}};
const cmdb_tab special_params_list[] = {{"access-type", 4}, {"boundary", 1}, {"charset", 2}, {"name", 3},
                                        {"x-korvel-encap", 5}, {nullptr, 6}};
const cmdb_tab encap_type_list[] = {{"encap1", 1}, {"encap2", 2}, {"encap3", 3}, {nullptr, 4}};
const cmdb_tab disp_type_list[] = {{"attachment", 1}, {nullptr, 2}};
// Indexed by iType 0 to 8, with values from subtype_list: text (1) gives plain (1), multipart (2)
// mixed (2), message (3) rfc822 (6), application (4) octet-stream (9). Image, audio and video have
// no default and get 0.
const int iDefaultSubtypes[9] = {0, 1, 2, 6, 9, 0, 0, 0, 22};

inline constexpr STATUS kEmptyValue = TXT_EMPTY_HEADER_VALUE.number,
                        kTextAfterValue = TXT_TEXT_AFTER_HEADER_VALUE.number,
                        kEmptyType = TXT_EMPTY_CONTENT_TYPE_DISPOSITION.number,
                        kNoSlash = TXT_NO_AFTER_CONTENT_TYPE.number,
                        kEmptySubtype = TXT_EMPTY_CONTENT_SUBTYPE.number,
                        kEmptyParamName = TXT_EMPTY_PARAMETER_NAME.number,
                        kNoEquals = TXT_PARAMETER_WITHOUT.number,
                        kTextAfterParams = TXT_TEXT_AFTER_PARAMETERS.number,
                        kNoBoundary = TXT_MULTIPART_CONTENT_WITHOUT_BOUNDARY.number,
                        kBadVersion = TXT_MIME_VERSION_OTHER_THAN.number;
// Indexed by the codes of special_params_list. Slot 5 is not reached, because an empty
// x-korvel-encap is skipped before the lookup.
const STATUS kEmptySpecial[] = {0, TXT_EMPTY_BOUNDARY_PARAMETER.number, TXT_EMPTY_CHARSET_PARAMETER.number,
                                TXT_EMPTY_NAME_PARAMETER.number, TXT_EMPTY_ACCESS_TYPE_PARAMETER.number, 0};

// strchr also matches the terminating NUL of its string, so c == 0 has to be excluded explicitly.
bool IsSpecial(unsigned char c) { return std::strchr("()<>@,;:\\\"/[]?=", c) != nullptr && c != 0; }

// A cursor over the caller's NUL-terminated string, which must outlive it. Each loop stops at the
// NUL, so p can rest on the end but not pass it, and *p can be tested after any call.
struct Lexer {
  const char* p;
  // Passes over blanks, folded line ends and comments in any mixture, and returns at the first
  // other character. Comments nest: in "(a (b) c) x" the level goes 1, 2, 1, 0, and the outer loop
  // then takes the blank before x.
  void Skip() {
    for (;;) {
      while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') ++p;
      if (*p != '(') return;
      int level = 0;
      while (*p) {
        // An escaped parenthesis must not change the level. The p[1] test keeps a backslash at the
        // very end from carrying p beyond the NUL.
        if (*p == '\\' && p[1]) {
          p += 2;
          continue;
        }
        if (*p == '(') ++level;
        // A comment that is never closed runs to the end of the string, and Skip then returns with
        // *p == 0.
        if (*p == ')' && --level == 0) {
          ++p;
          break;
        }
        ++p;
      }
    }
  }
  // Returns an empty string, without moving past the character, when the next one is a special or
  // the end. Callers use that to detect a missing name.
  std::string Token(bool lower) {
    Skip();
    std::string t;
    // Without the unsigned cast, bytes above 127 would be negative where char is signed and would
    // end the token.
    while (*p && static_cast<unsigned char>(*p) > 32 && *p != 127 && !IsSpecial(static_cast<unsigned char>(*p))) {
      char c = *p++;
      // Only ASCII letters are folded, so the result does not depend on the locale and matches the
      // lower-case tables.
      if (lower && c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
      t += c;
    }
    return t;
  }
  // A parameter value: a quoted string without quotes and escapes, or a
  // token whose only special is ";".  *escaped: the string held a backslash.
  std::string Value(bool* escaped) {
    Skip();
    *escaped = false;
    std::string v;
    if (*p == '"') {
      ++p;
      while (*p && *p != '"') {
        if (*p == '\\' && p[1]) {
          *escaped = true;
          ++p;
        }
        v += *p++;
      }
      // A missing closing quote is tolerated: the value then reaches to the end of the string.
      if (*p == '"') ++p;
      return v;
    }
    while (*p && static_cast<unsigned char>(*p) > 32 && *p != 127 && *p != ';') v += *p++;
    return v;
  }
};

char* Dup(int task, DWORD type, const std::string& s) {
  return ICAllocStringN(type, task, s.data(), static_cast<DWORD>(s.size()));
}

// The pointer is taken by reference and nulled, so a repeated header or a later mime_info_free
// does not release the same text twice.
void FreeText(int task, char*& p) {
  ICHFreeGSM(p, task);
  p = nullptr;
}

// Puts the Content-Type group back to application/octet-stream (4 and 9 in the tables) with no
// parameters, so that a repeated header replaces the earlier one instead of adding to it.
void ReleaseContentType(int task, MIMEINFO* mi) {
  FreeText(task, mi->pOrgContentType);
  FreeText(task, mi->pParContentType);
  FreeText(task, mi->pContentSubType);
  // A filename parameter of Content-Disposition stays with its group.
  MIMEPARAM** pp = &mi->pMParam;
  // pp points at the link that leads to the current node, so the head and inner nodes are unlinked
  // the same way.
  while (*pp) {
    MIMEPARAM* n = *pp;
    // Only the node pName refers to survives, and only while the disposition text is present. This
    // makes the filename last when Content-Disposition is parsed before Content-Type.
    if (n == mi->pName && mi->pOrgContentDisp && mi->pName && n->pAttrName && std::strcmp(n->pAttrName, "filename") == 0) {
      pp = &n->next;
      continue;
    }
    *pp = n->next;
    if (mi->pName == n) mi->pName = nullptr;
    ICHFreeGSM(n->pAttrName, task);
    ICHFreeGSM(n->pAttrValue, task);
    ICHFreeGSM(n, task);
  }
  // These are references into the list just freed, not separate allocations, so they must not
  // outlive it.
  mi->pBoundary = mi->pCharset = mi->pAccessType = nullptr;
  mi->iType = 4;
  mi->iSubtype = 9;
  mi->iAccessType = 0;
  mi->iEncapType = 0;
}

// The list owns the new node and both its strings. On failure the function returns null and the
// list is unchanged; on success the caller may point pBoundary, pName and the like at the node.
MIMEPARAM* AppendParam(int task, MIMEINFO* mi, DWORD type, const std::string& name, const std::string& value,
                       bool escaped) {
  MIMEPARAM* n = static_cast<MIMEPARAM*>(ICHMallocGSM(type, sizeof(MIMEPARAM), task));
  if (!n) return nullptr;
  n->pAttrName = Dup(task, MP_TOKEN, name);
  n->pAttrValue = Dup(task, escaped ? MP_QSTRING : MP_QSTRING_NB, value);
  // Either copy may have failed, so both are released along with the node before anything is
  // linked.
  if (!n->pAttrName || !n->pAttrValue) {
    ICHFreeGSM(n->pAttrName, task);
    ICHFreeGSM(n->pAttrValue, task);
    ICHFreeGSM(n, task);
    return nullptr;
  }
  // Appending at the tail keeps the parameters in header order, which matters to Rfc2231Value,
  // where the first of two equal segments wins.
  MIMEPARAM** pp = &mi->pMParam;
  while (*pp) pp = &(*pp)->next;
  *pp = n;
  return n;
}

// Cuts a name parameter to its last path element; false when the name
// must be ignored.
bool ReduceName(char* value) {
  // Works inside the parameter's own buffer: "C:\dir\a.txt" becomes "a.txt". A value such as
  // "dir/" reduces to nothing and gives false.
  const char* last = nullptr;
  for (const char* c = value; *c; ++c)
    if (*c == '\\' || *c == '/' || *c == ':') last = c;
  if (!last) return true;
  // Source and destination overlap, hence memmove; the extra byte carries the terminator along.
  std::memmove(value, last + 1, std::strlen(last + 1) + 1);
  return *value && !std::strpbrk(value, "<>|");
}


// ---- RFC 2231 names --------------------------------------------------------------------
inline constexpr size_t kMaxSegments = 64;         // continuations of one parameter
// Decoding stops at this many bytes, and whatever follows is dropped without an error.
inline constexpr size_t kMaxEncodedName = 1024;    // bytes of a decoded name

// The charset is written between "=?" and "?B?", so a character such as "?", "=" or a blank would
// break the encoded word.
bool IsCharsetChar(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || std::strchr("-_.:+", c);
}

// Gives -1 for anything but a hexadecimal digit, which lets the caller test a percent escape
// before decoding it.
int Hex(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The value of `base` given in the RFC 2231 form (base*, or the
// continuations base*0, base*0*, base*1 ...), charset''percent-encoded;
// false when the parameters hold no such form.  A value in a charset comes
// back as one encoded word, which the attachment naming decodes through the
// i18n layer like every other encoded name.
bool Rfc2231Value(const std::vector<std::pair<std::string, std::string>>& params, const std::string& base,
                  std::string* out) {
  // One slot per continuation number, holding whether the segment is percent-encoded and a pointer
  // into params. Segments may therefore arrive in any order.
  std::vector<std::pair<bool, const std::string*>> seg(kMaxSegments, {false, nullptr});
  bool any = false;
  for (const auto& [name, value] : params) {
    if (name.size() <= base.size() || name.compare(0, base.size(), base) != 0 || name[base.size()] != '*') continue;
    std::string rest = name.substr(base.size() + 1);
    bool encoded = false;
    size_t index = 0;
    // Nothing after the star is the single-piece form, "name*", which is stored as an encoded
    // segment 0.
    if (rest.empty()) {
      encoded = true;
    } else {
      // A trailing star marks this segment alone as encoded: "name*1*" gives index 1 with encoded
      // true, "name*1" the same index with false.
      if (rest.back() == '*') {
        encoded = true;
        rest.pop_back();
      }
      // At most two digits reach stoi, so it cannot throw. "name**" leaves nothing here and is
      // skipped.
      if (rest.empty() || rest.size() > 2 || rest.find_first_not_of("0123456789") != std::string::npos) continue;
      index = static_cast<size_t>(std::stoi(rest));
      // Leading zeros are refused, so "name*01" does not compete with "name*1" for a slot.
      if (index >= kMaxSegments || (rest.size() > 1 && rest[0] == '0')) continue;
    }
    if (!seg[index].second) seg[index] = {encoded, &value};
    any = true;
  }
  // Segment 0 is required; later segments without it do not count as this form.
  if (!any || !seg[0].second) return false;
  std::string charset;
  std::string bytes;
  // Joining ends at the first gap: with segments 0, 1 and 3 present, only 0 and 1 are used.
  for (size_t i = 0; i < kMaxSegments && seg[i].second; ++i) {
    const std::string& v = *seg[i].second;
    size_t at = 0;
    // Only an encoded first segment carries the charset and language. In "utf-8'en'%C3%A9" the
    // quotes are at 5 and 8, so charset is "utf-8", the language is passed over and decoding
    // starts at 9. Without two quotes the whole value is text.
    if (i == 0 && seg[0].first) {
      const size_t q1 = v.find('\'');
      const size_t q2 = q1 == std::string::npos ? q1 : v.find('\'', q1 + 1);
      if (q2 != std::string::npos) {
        charset = v.substr(0, q1);
        at = q2 + 1;
      }
    }
    for (; at < v.size() && bytes.size() < kMaxEncodedName; ++at) {
      // A percent sign not followed by two hexadecimal digits, or one in an unencoded segment, is
      // kept as an ordinary character.
      if (seg[i].first && v[at] == '%' && at + 2 < v.size() && Hex(v[at + 1]) >= 0 && Hex(v[at + 2]) >= 0) {
        bytes += static_cast<char>(Hex(v[at + 1]) * 16 + Hex(v[at + 2]));
        at += 2;
      } else {
        bytes += v[at];
      }
    }
  }
  // With no charset, or one holding a character outside IsCharsetChar, the decoded bytes are
  // returned as they are.
  bool plain = charset.empty();
  for (unsigned char c : charset) plain = plain || !IsCharsetChar(c);
  if (plain) {
    *out = bytes;
    return true;
  }
  static const char b64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string word = "=?" + charset + "?B?";
  for (size_t i = 0; i < bytes.size(); i += 3) {
    // Three bytes are packed into 24 bits and cut into four 6-bit digits, with "=" for missing
    // bytes. The bytes C3 A9 give "w6k=", so the result is "=?utf-8?B?w6k=?=".
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 |
                       (i + 1 < bytes.size() ? static_cast<unsigned char>(bytes[i + 1]) << 8 : 0u) |
                       (i + 2 < bytes.size() ? static_cast<unsigned char>(bytes[i + 2]) : 0u);
    word += b64[v >> 18 & 63];
    word += b64[v >> 12 & 63];
    word += i + 1 < bytes.size() ? b64[v >> 6 & 63] : '=';
    word += i + 2 < bytes.size() ? b64[v & 63] : '=';
  }
  *out = word + "?=";
  return true;
}

}  // namespace

STATUS mime_parse_version(int task, const char* value, MIMEINFO* mi) {
  FreeText(task, mi->pOrgVersion);
  FreeText(task, mi->pParVersion);
  if (!value) return NOERROR;
  mi->pOrgVersion = ICAllocString(MP_ORG_VERSION, task, value);
  Lexer lx{value};
  const std::string tok = lx.Token(false);
  mi->pParVersion = Dup(task, MP_TOKEN, tok);
  if (!mi->pOrgVersion || !mi->pParVersion) return IC_STS_NOMEM_PLAIN;
  if (tok.empty()) return kEmptyValue;
  lx.Skip();
  if (*lx.p) return kTextAfterValue;
  // For another version both texts are cleared again, so the record looks as if the header were
  // absent; the other syntax errors leave them in place.
  if (tok != "1.0") {
    FreeText(task, mi->pOrgVersion);
    FreeText(task, mi->pParVersion);
    return kBadVersion;
  }
  return NOERROR;
}

// Most syntax errors are only remembered in status while parsing goes on, so the record holds what
// could be read even when an error is returned. With "text/plain; charset=utf-8" iType and
// iSubtype become 1 and pCharset points at the parameter's node.
STATUS mime_parse_content_type(int task, const char* value, MIMEINFO* mi) {
  ReleaseContentType(task, mi);
  if (!value) return NOERROR;
  mi->pOrgContentType = ICAllocString(MP_ORG_CT, task, value);
  if (!mi->pOrgContentType) return IC_STS_NOMEM_PLAIN;
  STATUS status = NOERROR;
  Lexer lx{value};
  const std::string type = lx.Token(true);
  if (type.empty()) {
    status = kEmptyType;
  } else {
    mi->pParContentType = Dup(task, MP_TOKEN, type);
    mi->iType = cmdbsrch(type.c_str(), type_list, 7);
    // Set before the subtype is read, so it stands when the slash or the subtype is missing.
    mi->iSubtype = iDefaultSubtypes[mi->iType];
    lx.Skip();
    if (*lx.p == '/') {
      ++lx.p;
      const std::string sub = lx.Token(true);
      if (sub.empty()) {
        status = kEmptySubtype;
      } else {
        mi->pContentSubType = Dup(task, MP_TOKEN, sub);
        mi->iSubtype = cmdbsrch(sub.c_str(), subtype_list, 21);
      }
    } else {
      status = kNoSlash;
    }
  }
  lx.Skip();
  while (*lx.p == ';') {
    ++lx.p;
    lx.Skip();
    // A trailing ";" with nothing after it is accepted.
    if (!*lx.p) break;
    const std::string name = lx.Token(true);
    lx.Skip();
    if (name.empty()) {
      status = kEmptyParamName;
      // Discard the parameter up to the next ";".
      while (*lx.p && *lx.p != ';') ++lx.p;
      continue;
    }
    if (*lx.p != '=') {
      status = kNoEquals;
      while (*lx.p && *lx.p != ';') ++lx.p;
      continue;
    }
    ++lx.p;
    bool escaped = false;
    const std::string v = lx.Value(&escaped);
    lx.Skip();
    // Every well-formed parameter goes into the list, known or not; the segments of an RFC 2231
    // name are collected from there after the loop.
    MIMEPARAM* param = AppendParam(task, mi, MP_PARAM, name, v, escaped);
    if (!param) return IC_STS_NOMEM_PLAIN;
    const int special = cmdbsrch(name.c_str(), special_params_list, 5);
    if (special == 6) continue;
    if (v.empty()) {
      // An empty x-korvel-encap is no encapsulation: ignored.
      if (special == 5) continue;
      // An empty boundary, charset, name or access-type ends the parsing at once. Its node stays
      // in the list, but no field points at it.
      return kEmptySpecial[special];
    }
    switch (special) {
      case 1:
        // iType is already final here, since the type comes before the parameters.
        if (mi->iType == MIME_TYPE_MULTIPART) {
          mi->pBoundary = param;
        } else {
          CHLogMsgText(task, SMLS_LEVEL_NORMAL, "Boundary parameter ignored for non-multipart");
        }
        break;
      case 2: mi->pCharset = param; break;
      // ReduceName shortens the node's value in place, and a rejected name leaves pName null. A
      // usable name also displaces a filename from Content-Disposition, so it wins whichever
      // header comes first.
      case 3: mi->pName = ReduceName(param->pAttrValue) ? param : nullptr; break;
      case 4:
        mi->pAccessType = param;
        mi->iAccessType = cmdbsrch(v.c_str(), access_type_list, 7);
        break;
      case 5: mi->iEncapType = cmdbsrch(v.c_str(), encap_type_list, 3); break;
      default: break;
    }
  }
  // A name in the RFC 2231 form takes the place of a plain one.
  std::vector<std::pair<std::string, std::string>> params;
  // Copied into pairs because Rfc2231Value serves both this list and the pairs gathered from
  // Content-Disposition.
  for (const MIMEPARAM* p = mi->pMParam; p; p = p->next) params.emplace_back(p->pAttrName, p->pAttrValue);
  std::string extended;
  if (Rfc2231Value(params, "name", &extended)) {
    // The decoded name is added as a further node; the plain one stays in the list, and only pName
    // moves.
    MIMEPARAM* param = AppendParam(task, mi, MP_PARAM, "name", extended, false);
    if (!param) return IC_STS_NOMEM_PLAIN;
    if (!extended.empty()) mi->pName = ReduceName(param->pAttrValue) ? param : nullptr;
  }
  lx.Skip();
  // Leftover text and then a missing boundary take precedence over any error remembered in status.
  if (*lx.p) return kTextAfterParams;
  if (mi->iType == MIME_TYPE_MULTIPART && !mi->pBoundary) return kNoBoundary;
  return status;
}

// iEncoding stays 0 when the header is absent, empty or followed by other text. Only a single
// clean token is looked up, and x-uue, x-uuencode and uuencode share code 6.
STATUS mime_parse_transfer_encoding(int task, const char* value, MIMEINFO* mi) {
  FreeText(task, mi->pOrgCTE);
  FreeText(task, mi->pParCTE);
  mi->iEncoding = 0;
  if (!value) return NOERROR;
  mi->pOrgCTE = ICAllocString(MP_ORG_CTE, task, value);
  Lexer lx{value};
  const std::string tok = lx.Token(true);
  if (!mi->pOrgCTE) return IC_STS_NOMEM_PLAIN;
  if (tok.empty()) return kEmptyValue;
  lx.Skip();
  if (*lx.p) return kTextAfterValue;
  mi->pParCTE = Dup(task, MP_TOKEN, tok);
  mi->iEncoding = cmdbsrch(tok.c_str(), enc_list, 8);
  return NOERROR;
}

// The text is kept as written, without parsing. A later header replaces an earlier one, and a null
// value just clears the field.
STATUS mime_parse_content_id(int task, const char* value, MIMEINFO* mi) {
  FreeText(task, mi->pOrgContentID);
  if (value) mi->pOrgContentID = ICAllocString(MP_ORG_CID, task, value);
  return NOERROR;
}

STATUS mime_parse_content_description(int task, const char* value, MIMEINFO* mi) {
  FreeText(task, mi->pOrgContentDesc);
  if (value) mi->pOrgContentDesc = ICAllocString(MP_ORG_CDESC, task, value);
  return NOERROR;
}

STATUS mime_parse_content_disposition(int task, const char* value, MIMEINFO* mi) {
  FreeText(task, mi->pOrgContentDisp);
  FreeText(task, mi->pParContentDisp);
  mi->iDisposition = 0;
  if (!value) return NOERROR;
  mi->pOrgContentDisp = ICAllocString(MP_ORG_CDISP, task, value);
  if (!mi->pOrgContentDisp) return IC_STS_NOMEM_PLAIN;
  Lexer lx{value};
  const std::string tok = lx.Token(true);
  if (tok.empty()) return kEmptyType;
  mi->pParContentDisp = Dup(task, MP_TOKEN, tok);
  mi->iDisposition = cmdbsrch(tok.c_str(), disp_type_list, 1);
  // pName may come from either header, and the node's attribute name tells which. A name from
  // Content-Type has priority, so the parameters here are then not read at all.
  const bool nameFromType = mi->pName && mi->pName->pAttrName && std::strcmp(mi->pName->pAttrName, "name") == 0;
  if (nameFromType) return NOERROR;
  lx.Skip();
  std::vector<std::pair<std::string, std::string>> extended;
  STATUS status = NOERROR;
  while (*lx.p == ';') {
    ++lx.p;
    lx.Skip();
    if (!*lx.p) break;
    const std::string name = lx.Token(true);
    lx.Skip();
    if (name.empty()) {
      status = kEmptyParamName;
      // Unlike in mime_parse_content_type, a malformed parameter ends the loop; segments gathered
      // before it are still joined below.
      break;
    }
    if (*lx.p != '=') {
      status = kNoEquals;
      break;
    }
    ++lx.p;
    bool escaped = false;
    const std::string v = lx.Value(&escaped);
    lx.Skip();
    // Segments are only gathered here, not put into the record's list; the joined result is stored
    // after the loop.
    if (name.compare(0, 9, "filename*") == 0) extended.emplace_back(name, v);
    // Other disposition parameters are read over and not stored.
    if (name != "filename") continue;
    MIMEPARAM* param = AppendParam(task, mi, MP_FILENAME, name, v, escaped);
    if (!param) return IC_STS_NOMEM_PLAIN;
    mi->pName = param;
  }
  // A filename in the RFC 2231 form takes the place of a plain one.
  std::string joined;
  if (Rfc2231Value(extended, "filename", &joined) && !joined.empty()) {
    MIMEPARAM* param = AppendParam(task, mi, MP_FILENAME, "filename", joined, false);
    if (!param) return IC_STS_NOMEM_PLAIN;
    mi->pName = param;
  }
  return status;
}

// Frees a whole list from the given node on. The next link is read before the node that holds it
// is released.
int mime_param_free(int task, MIMEPARAM* param) {
  while (param) {
    MIMEPARAM* next = param->next;
    ICHFreeGSM(param->pAttrName, task);
    ICHFreeGSM(param->pAttrValue, task);
    ICHFreeGSM(param, task);
    param = next;
  }
  return 0;
}

int mime_other_free(int task, MOTHER* other) {
  while (other) {
    MOTHER* next = other->next;
    ICHFreeGSM(other->pFieldName, task);
    ICHFreeGSM(other->pFieldValue, task);
    ICHFreeGSM(other, task);
    other = next;
  }
  return 0;
}

// pBoundary, pCharset, pName and pAccessType are not freed here by themselves: they refer to nodes
// of pMParam, which go with the list. The record goes last, since its fields are needed until
// then.
int mime_info_free(int task, MIMEINFO* mi) {
  if (!mi) return 0;
  // A new text field of the record has to be added here and to the same list in ICCloneMIMEINFO,
  // or the clone would share it with its source.
  char** texts[] = {&mi->pOrgVersion, &mi->pParVersion, &mi->pOrgContentType, &mi->pParContentType,
                    &mi->pContentSubType, &mi->pOrgCTE, &mi->pParCTE, &mi->pOrgContentDisp,
                    &mi->pParContentDisp, &mi->pOrgContentID, &mi->pOrgContentDesc};
  for (char** t : texts) FreeText(task, *t);
  mime_param_free(task, mi->pMParam);
  mime_other_free(task, mi->pOther);
  ICHFreeGSM(mi, task);
  return 0;
}

MIMEINFO* ICCloneMIMEINFO(int task, const MIMEINFO* src) {
  MIMEINFO* c = static_cast<MIMEINFO*>(ICHMallocGSM(CLONE_MIMEINFO, sizeof(MIMEINFO), task));
  if (!c) return nullptr;
  *c = *src;
  char** texts[] = {&c->pOrgVersion, &c->pParVersion, &c->pOrgContentType, &c->pParContentType,
                    &c->pContentSubType, &c->pOrgCTE, &c->pParCTE, &c->pOrgContentDisp,
                    &c->pParContentDisp, &c->pOrgContentID, &c->pOrgContentDesc};
  // The assignment copied the source's list pointers. They are cleared before anything can fail,
  // so that releasing a partial clone does not free the source's lists. The clone's pOther stays
  // empty.
  c->pMParam = nullptr;
  c->pOther = nullptr;
  bool ok = true;
  for (char** t : texts) {
    if (*t) {
      *t = ICAllocString(STRING_ALLOC, task, *t);
      // The loop goes on after a failure because the remaining fields still hold the source's
      // pointers; each must become a copy or null before mime_info_free may see the clone.
      if (!*t) ok = false;
    }
  }
  // The parameter list is copied and the four parameter pointers follow
  // the copy, so that the clone owns everything it points to.
  MIMEPARAM** tail = &c->pMParam;
  c->pBoundary = c->pCharset = c->pName = c->pAccessType = nullptr;
  for (const MIMEPARAM* p = src->pMParam; p && ok; p = p->next) {
    MIMEPARAM* n = static_cast<MIMEPARAM*>(ICHMallocGSM(CLONE_MIMEPARAM, sizeof(MIMEPARAM), task));
    if (!n) {
      ok = false;
      break;
    }
    n->pAttrName = ICAllocString(STRING_ALLOC, task, p->pAttrName);
    n->pAttrValue = ICAllocString(STRING_ALLOC, task, p->pAttrValue);
    *tail = n;
    // The node is linked before its strings are checked, so that mime_info_free finds it when a
    // copy failed.
    tail = &n->next;
    if (!n->pAttrName || !n->pAttrValue) ok = false;
    // Matching by node address, not by name, picks the right copy even when a parameter occurs
    // twice.
    if (p == src->pBoundary) c->pBoundary = n;
    if (p == src->pCharset) c->pCharset = n;
    if (p == src->pName) c->pName = n;
    if (p == src->pAccessType) c->pAccessType = n;
  }
  if (!ok) {
    mime_info_free(task, c);
    return nullptr;
  }
  return c;
}
