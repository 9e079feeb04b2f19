// Reading and writing the fields of a form's layout (formlayout.h): the
// entries of the "$Body" text list split into item, flags and label.
#include "formlayout.h"

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "zdbitem.h"

namespace {

// A layout entry is at most this long: item, two separators and label.
constexpr WORD kEntrySize = FORM_FIELD_ITEM_SIZE + FORM_FIELD_LABEL_SIZE + 2;

// A note counts as having a layout when "$Body" can be looked up and is a text or a text list. A
// failed lookup is answered like a wrong type, so the callers see one case: no layout.
bool HasLayout(HANDLE note) {
  WORD type = 0;
  if (ZDBItemInfo(note, FORM_LAYOUT_ITEM, 0xFFFF, nullptr, &type, nullptr, nullptr) != NOERROR) return false;
  return type == TYPE_TEXT || type == TYPE_TEXT_LIST;
}

}  // namespace

// The type is tested before the entries are counted, so a "$Body" holding, say, a number is not
// read as a list.
WORD FormLayoutFieldCount(HANDLE note) {
  return HasLayout(note) ? ZDBItemGetTextListEntries(note, FORM_LAYOUT_ITEM) : 0;
}

STATUS FormLayoutGetField(HANDLE note, WORD index, FORMFIELD* retField) {
  // Past this check the result is zeroed before anything else can fail, so later errors leave an
  // empty field.
  if (!retField) return ERR_ZDB_BAD_ARG;
  *retField = FORMFIELD{};
  // The count is 0 without a layout, so this one test also covers a missing "$Body".
  if (index >= FormLayoutFieldCount(note)) return ERR_ZDB_ITEM_NOT_FOUND;
  // One byte more than an entry may hold, so that a longer one shows.
  char buf[kEntrySize + 2];
  WORD len = ZDBItemGetTextListEntry(note, FORM_LAYOUT_ITEM, index, buf, sizeof buf);
  if (len > kEntrySize) return ERR_ZDB_CORRUPT;
  std::string_view entry(buf, len);
  std::size_t first = entry.find(FORM_FIELD_SEPARATOR);
  if (first == std::string_view::npos) return ERR_ZDB_CORRUPT;
  // The label starts after the second separator and is not searched for more: "From||Sent by |
  // for" has the label "Sent by | for".
  std::size_t second = entry.find(FORM_FIELD_SEPARATOR, first + 1);
  if (second == std::string_view::npos) return ERR_ZDB_CORRUPT;
  std::string_view item = entry.substr(0, first);
  std::string_view flags = entry.substr(first + 1, second - first - 1);
  std::string_view label = entry.substr(second + 1);
  // The sizes include the terminator, so 127 and 255 characters are the longest parts. An embedded
  // zero byte would silently shorten the copied string.
  if (item.empty() || item.size() >= FORM_FIELD_ITEM_SIZE || label.size() >= FORM_FIELD_LABEL_SIZE ||
      item.find('\0') != std::string_view::npos || label.find('\0') != std::string_view::npos)
    return ERR_ZDB_CORRUPT;
  if (!flags.empty() && flags != std::string_view(&FORM_FIELD_FLAG_MAIL_HEADER, 1)) return ERR_ZDB_CORRUPT;
  // The copies write no terminator. The zeroed struct supplies it, as each part is shorter than
  // its array.
  std::memcpy(retField->Item, item.data(), item.size());
  std::memcpy(retField->Label, label.data(), label.size());
  retField->MailHeader = flags.empty() ? FALSE_ : TRUE_;
  return NOERROR;
}

STATUS FormLayoutAppendField(HANDLE note, const char* item, BOOL mailHeader, const char* label) {
  if (!item || !label) return ERR_ZDB_BAD_ARG;
  std::size_t itemLen = std::strlen(item), labelLen = std::strlen(label);
  // These limits match those of FormLayoutGetField, so what is appended reads back. A '|' is
  // refused in the item but allowed in the label.
  if (itemLen == 0 || itemLen >= FORM_FIELD_ITEM_SIZE || labelLen >= FORM_FIELD_LABEL_SIZE ||
      std::memchr(item, FORM_FIELD_SEPARATOR, itemLen))
    return ERR_ZDB_BAD_ARG;
  // The second separator is written even without a flag: "Body", no header and an empty label give
  // "Body||".
  std::string entry = std::string(item) + FORM_FIELD_SEPARATOR;
  if (mailHeader) entry += FORM_FIELD_FLAG_MAIL_HEADER;
  entry += FORM_FIELD_SEPARATOR;
  entry += label;
  return ZDBItemAppendTextList(note, FORM_LAYOUT_ITEM, entry.c_str(), static_cast<WORD>(entry.size()), TRUE_);
}
