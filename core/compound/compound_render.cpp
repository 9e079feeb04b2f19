// Rendering a note into a compound text the way a reader sees it: the
// fields of its form's layout (formlayout.h) in order, each a paragraph
// of label and value or the rich text of its item; without a layout only
// the note's "Body".

#include <cstdio>
#include <cstring>
#include <string>

#include "compound_internal.h"
#include "formlayout.h"
#include "osmem.h"
#include "ostext.h"
#include "timedate.h"
#include "zdbitem.h"

namespace compound {
namespace {

constexpr char kBodyItem[] = "Body";
constexpr char kListSeparator[] = ", ";
constexpr char kRangeSeparator[] = " - ";
// Plain 10-point text for the field paragraphs.
constexpr FONTID kFieldFont = 0x0A000000;

WORD GetW(const BYTE* p) { return static_cast<WORD>(p[0] | (p[1] << 8)); }

// Appends `part` to `out`, with the separator when `out` already holds text.
void Join(std::string& out, const char* part, std::size_t len) {
  if (len == 0) return;
  if (!out.empty()) out += kListSeparator;
  out.append(part, len);
}

std::string TimeText(const BYTE* p) {
  TIMEDATE t;
  std::memcpy(&t, p, sizeof t);
  char text[64] = "";
  WORD n = ConvertTIMEDATEToText(&t, text, sizeof text);
  return std::string(text, n);
}

// The text of a value that is not rich text (`v`: type word first, `len`
// bytes); empty when it has none or is not whole.
std::string ValueText(const BYTE* v, DWORD len) {
  std::string out;
  if (len < 2) return out;
  const BYTE* d = v + 2;
  DWORD n = len - 2;
  switch (GetW(v)) {
    case TYPE_TEXT:
      out.assign(reinterpret_cast<const char*>(d), n);
      break;
    case TYPE_TEXT_LIST: {
      if (n < 2) break;
      WORD count = GetW(d);
      if (n < 2u + 2u * count) break;
      DWORD at = 2u + 2u * count;
      for (WORD i = 0; i < count; ++i) {
        WORD l = GetW(d + 2 + 2 * i);
        if (n - at < l) return std::string();
        Join(out, reinterpret_cast<const char*>(d + at), l);
        at += l;
      }
      break;
    }
    case TYPE_NUMBER:
      for (DWORD at = 0; at + sizeof(double) <= n; at += sizeof(double)) {
        double x;
        std::memcpy(&x, d + at, sizeof x);
        char buf[64];
        int l = std::snprintf(buf, sizeof buf, "%.15g", x);
        Join(out, buf, l > 0 ? static_cast<std::size_t>(l) : 0);
      }
      break;
    case TYPE_TIME:
      if (n >= sizeof(TIMEDATE)) out = TimeText(d);
      break;
    case TYPE_TIME_RANGE: {
      if (n < sizeof(ZDB_RANGE)) break;
      WORD singles = GetW(d), pairs = GetW(d + 2);
      if (sizeof(ZDB_RANGE) + 8u * singles + 16u * pairs > n) break;
      const BYTE* p = d + sizeof(ZDB_RANGE);
      for (WORD i = 0; i < singles; ++i, p += 8) {
        std::string t = TimeText(p);
        Join(out, t.data(), t.size());
      }
      for (WORD i = 0; i < pairs; ++i, p += 16) {
        std::string t = TimeText(p) + kRangeSeparator + TimeText(p + 8);
        Join(out, t.data(), t.size());
      }
      break;
    }
    default:
      break;  // no text form: file objects, user data, unknown types
  }
  return out;
}

bool MailHeaderHidden(HANDLE note) {
  char value[16] = "";
  ZDBItemGetText(note, FORM_HIDE_MAIL_HEADER_ITEM, value, sizeof value);
  return OSEqualNoCase(value, FORM_HIDE_MAIL_HEADER_YES);
}

STATUS RenderField(HANDLE hCompound, HANDLE note, const FORMFIELD& field) {
  BLOCKID value;
  WORD type = 0;
  DWORD len = 0;
  STATUS s = ZDBItemInfo(note, field.Item, 0xFFFF, nullptr, &type, &value, &len);
  if (s == ERR_ZDB_ITEM_NOT_FOUND) return NOERROR;
  if (s != NOERROR) return s;
  if (type == TYPE_COMPOSITE) return CompoundTextAssimilateItem(hCompound, note, field.Item, 0);
  const BYTE* v = static_cast<const BYTE*>(OSLockBlock(value));
  if (!v) return ERR_ZDB_BAD_HANDLE;
  std::string text = ValueText(v, len);
  OSUnlockBlock(value);
  if (text.empty()) return NOERROR;
  std::string para = field.Label;
  if (!para.empty()) para += ' ';
  para += text;
  return CompoundTextAddText(hCompound, 0, kFieldFont, para.data(), static_cast<DWORD>(para.size()), nullptr, 0,
                             nullptr);
}

// The layout's fields, walked in order.
STATUS RenderLayout(HANDLE hCompound, HANDLE note, HANDLE layout) {
  bool hide = MailHeaderHidden(note);
  WORD count = FormLayoutFieldCount(layout);
  for (WORD i = 0; i < count; ++i) {
    FORMFIELD field;
    STATUS s = FormLayoutGetField(layout, i, &field);
    if (s != NOERROR) return s;
    if (field.MailHeader && hide) continue;
    if ((s = RenderField(hCompound, note, field)) != NOERROR) return s;
  }
  return NOERROR;
}

}  // namespace
}  // namespace compound

using namespace compound;

STATUS CompoundTextAddRenderedNote(HANDLE hCompound, HANDLE note, HANDLE form, DWORD) {
  CompoundText* ct = Find(hCompound);
  if (!ct) return ERR_ZDB_BAD_HANDLE;
  // What a failure leaves behind is taken back, so the text stays as it was.
  const std::size_t size = ct->records.size();
  const WORD nextPabId = ct->nextPabId, defaultStyle = ct->defaultStyle;
  const std::map<WORD, bool> styles = ct->styles;
  // A note that carries its own form is shown through it, whatever form
  // the caller found for it.
  HANDLE layout = NULLHANDLE;
  if (FormLayoutFieldCount(note))
    layout = note;
  else if (form != NULLHANDLE && FormLayoutFieldCount(form))
    layout = form;
  STATUS s = layout ? RenderLayout(hCompound, note, layout) : CompoundTextAssimilateItem(hCompound, note, kBodyItem, 0);
  if (s != NOERROR) {
    ct->records.resize(size);
    ct->nextPabId = nextPabId;
    ct->defaultStyle = defaultStyle;
    ct->styles = styles;
  }
  return s;
}
