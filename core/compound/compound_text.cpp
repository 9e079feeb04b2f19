// Compound text: creating, styles, text paragraphs, closing into an item, a
// memory block or a file, and discarding.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>

#include "compound_internal.h"
#include "osenv.h"
#include "osmem.h"
#include "zdbitem.h"

namespace compound {

namespace {

constexpr WORD kMemType = 0x0DB2;  // memory type of closed compound texts

// The lock guards the map and `last`, not the compound texts themselves, so a handle must not be
// closed while another call still works on it.
struct Table {
  std::mutex lock;
  std::map<HANDLE, std::unique_ptr<CompoundText>> open;
  HANDLE last = 0;
};

Table& Handles() {
  static Table t;
  return t;
}

// Searches upward from the last handle given, so a handle just closed is not given again at once.
// After 0xFFFF the search goes on at 1, and 0 is never given. When every value is in use, the
// compound text is freed on return.
STATUS Add(std::unique_ptr<CompoundText> ct, HANDLE* out) {
  Table& t = Handles();
  std::lock_guard<std::mutex> g(t.lock);
  for (DWORD tries = 0; tries < 0xFFFF; ++tries) {
    t.last = static_cast<HANDLE>(t.last == 0xFFFF ? 1 : t.last + 1);
    if (!t.open.count(t.last)) {
      t.open[t.last] = std::move(ct);
      *out = t.last;
      return NOERROR;
    }
  }
  return ERR_ZDB_NO_HANDLES;
}

// Moves the entry out under the lock, so when a handle is ended twice only one call gets the
// compound text and the other gets null.
std::unique_ptr<CompoundText> Take(HANDLE h) {
  Table& t = Handles();
  std::lock_guard<std::mutex> g(t.lock);
  auto it = t.open.find(h);
  if (it == t.open.end()) return nullptr;
  std::unique_ptr<CompoundText> ct = std::move(it->second);
  t.open.erase(it);
  return ct;
}

// Bytes of the server character set's character that starts with `lead`:
// a group byte 0x01-0x08 takes one more byte, 0x10-0x13 two more.
DWORD CharLength(BYTE lead) {
  if (lead >= 0x01 && lead <= 0x08) return 2;
  if (lead >= 0x10 && lead <= 0x13) return 3;
  return 1;
}

// Length of the next text record's share of `text`: at most
// COMPOUND_TEXT_RECORD_MAX bytes, never cutting a character in two.
DWORD ChunkLength(std::string_view text) {
  // Only a longer text needs the walk from its start, since a trail byte cannot be told from a
  // lead byte without it. With 59999 single bytes before a two-byte character, the next step would
  // reach 60001, so the chunk ends at 59999 and the character opens the next record.
  if (text.size() <= COMPOUND_TEXT_RECORD_MAX) return static_cast<DWORD>(text.size());
  DWORD at = 0;
  while (at < text.size()) {
    DWORD next = at + CharLength(static_cast<BYTE>(text[at]));
    if (next > COMPOUND_TEXT_RECORD_MAX) break;
    at = next;
  }
  return at ? at : COMPOUND_TEXT_RECORD_MAX;
}

// A failure can leave some of the paragraph's records behind; CompoundTextAddText cuts them off
// again.
bool AppendParagraph(CompoundText& ct, WORD styleId, FONTID font, std::string_view text) {
  RT_PARAGRAPH para{};
  RT_PABREF ref{};
  ref.PABID = styleId;
  if (!ODSAppendRecord(ct.records, ODS_RT_PARAGRAPH, &para, nullptr, 0) ||
      !ODSAppendRecord(ct.records, ODS_RT_PABREF, &ref, nullptr, 0))
    return false;
  // Runs at least once, so an empty paragraph still gets a text record carrying its font.
  do {
    DWORD n = ChunkLength(text);
    RT_TEXT rec{};
    rec.FontID = font;
    if (!ODSAppendRecord(ct.records, ODS_RT_TEXT, &rec, text.data(), n)) return false;
    text.remove_prefix(n);
  } while (!text.empty());
  return true;
}

// Writes the value into a new file of the data directory (or the temporary
// directory when there is none) and its path into `fileName`.
STATUS CloseIntoFile(const std::vector<BYTE>& value, char* fileName, WORD fileNameSize) {
  std::string dir = OSGetDataDirectory();
  if (dir.empty()) dir = P_tmpdir;
  std::string path = dir + "/ctXXXXXX";
  // Checked before the file is created, so no file is left whose path the caller cannot be told.
  // The extra byte is the terminating null.
  if (!fileName || path.size() + 1 > fileNameSize) return ERR_ZDB_BAD_ARG;
  int fd = ::mkstemp(path.data());  // created 0600, never an existing file
  if (fd < 0) return ERR_ZDB_FILE;
  std::size_t done = 0;
  while (done < value.size()) {
    ssize_t w = ::write(fd, value.data() + done, value.size() - done);
    // A write may be interrupted or take only part of the bytes; the loop goes on from `done`. Any
    // other failure leaves `done` short, which the check below catches.
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) break;
    done += static_cast<std::size_t>(w);
  }
  // The close comes first in the condition, so the descriptor is released even after a short
  // write. An incomplete file is removed.
  if (::close(fd) != 0 || done != value.size()) {
    ::unlink(path.c_str());
    return ERR_ZDB_FILE;
  }
  std::memcpy(fileName, path.c_str(), path.size() + 1);
  return NOERROR;
}

}  // namespace

// The pointer is borrowed and stays valid until the handle is closed or discarded; opening or
// closing other handles does not move the compound text.
CompoundText* Find(HANDLE h) {
  Table& t = Handles();
  std::lock_guard<std::mutex> g(t.lock);
  auto it = t.open.find(h);
  return it == t.open.end() ? nullptr : it->second.get();
}

// An id counts as given only through this counter, so callers that drop their records on failure
// also set `nextPabId` back.
bool NextPabId(CompoundText& ct, WORD* id) {
  if (ct.nextPabId == 0) return false;  // wrapped: every id is given
  *id = ct.nextPabId++;
  return true;
}

// The pad byte is not counted in the record's own length: 5 bytes take up 6.
void AppendRaw(std::vector<BYTE>& out, const BYTE* data, DWORD length) {
  out.insert(out.end(), data, data + length);
  if (length & 1) out.push_back(0);
}

}  // namespace compound

using namespace compound;

STATUS CompoundTextCreate(HANDLE note, const char* itemName, HANDLE* rethCompound) {
  if (!rethCompound) return ERR_ZDB_BAD_ARG;
  *rethCompound = NULLHANDLE;
  auto ct = std::make_unique<CompoundText>();
  if (note != NULLHANDLE) {
    if (!itemName || !itemName[0]) return ERR_ZDB_BAD_ARG;
    // The note is used only on closing, so it must stay open until then.
    ct->note = note;
    ct->item = itemName;
  }
  return Add(std::move(ct), rethCompound);
}

void CompoundTextInitStyle(COMPOUNDSTYLE* style) {
  if (!style) return;
  *style = COMPOUNDSTYLE{};
  // The first line's margin equals the left one, so there is no indent. The right margin stays 0,
  // which means the page's.
  style->LeftMargin = COMPOUND_DEFAULT_MARGIN;
  style->FirstLineLeftMargin = COMPOUND_DEFAULT_MARGIN;
}

STATUS CompoundTextDefineStyle(HANDLE hCompound, const char* styleName, const COMPOUNDSTYLE* style,
                               DWORD* retStyleId) {
  CompoundText* ct = Find(hCompound);
  if (!ct) return ERR_ZDB_BAD_HANDLE;
  // Checked before an id is taken, so a refused call uses none up.
  if (!style || !retStyleId || style->Tabs > RT_MAX_TABS) return ERR_ZDB_BAD_ARG;
  WORD id;
  if (!NextPabId(*ct, &id)) return ERR_ZDB_TOO_BIG;
  RT_PABDEF def{};
  def.PABID = id;
  def.Justification = style->Justification;
  def.LineSpacing = style->LineSpacing;
  def.SpacingBefore = style->SpacingBefore;
  def.SpacingAfter = style->SpacingAfter;
  def.LeftMargin = style->LeftMargin;
  def.RightMargin = style->RightMargin;
  def.FirstLineLeftMargin = style->FirstLineLeftMargin;
  def.Tabs = style->Tabs;
  std::memcpy(def.Tab, style->Tab, sizeof def.Tab);
  def.Flags = style->Flags;
  ODSAppendRecord(ct->records, ODS_RT_PABDEF, &def, nullptr, 0);
  if (styleName && styleName[0]) {
    RT_STYLE_NAME name{};
    name.PABID = id;
    // The struct is zeroed and the limit is one below RT_STYLE_NAME_SIZE, so a cut name keeps its
    // terminating null.
    std::strncpy(name.Name, styleName, COMPOUND_STYLE_NAME_MAX);
    ODSAppendRecord(ct->records, ODS_RT_STYLE_NAME, &name, nullptr, 0);
  }
  // CompoundTextAddText accepts only ids entered here, not those given to definitions of
  // assimilated items.
  ct->styles[id] = true;
  *retStyleId = id;
  return NOERROR;
}

STATUS CompoundTextAddText(HANDLE hCompound, DWORD styleId, FONTID font, const char* text, DWORD textLen,
                           const char* lineDelim, DWORD, void*) {
  CompoundText* ct = Find(hCompound);
  if (!ct) return ERR_ZDB_BAD_HANDLE;
  if (!text && textLen) return ERR_ZDB_BAD_ARG;
  if (styleId == 0) {
    // Defined on first use and then shared; ids start at 1, so 0 means not yet defined.
    if (!ct->defaultStyle) {
      COMPOUNDSTYLE style;
      CompoundTextInitStyle(&style);
      DWORD id;
      if (STATUS s = CompoundTextDefineStyle(hCompound, nullptr, &style, &id); s != NOERROR) return s;
      ct->defaultStyle = static_cast<WORD>(id);
    }
    styleId = ct->defaultStyle;
  }
  // The range is tested before the cast, which would turn 0x10001 into 1.
  if (styleId > 0xFFFF || !ct->styles.count(static_cast<WORD>(styleId))) return ERR_ZDB_BAD_ARG;
  if (textLen == 0) return NOERROR;
  std::string_view rest(text, textLen);
  std::string_view delim = lineDelim ? std::string_view(lineDelim) : std::string_view();
  // Taken after the default style may have been added, so undoing the text keeps the definition
  // that `defaultStyle` names.
  std::size_t before = ct->records.size();
  // With the delimiter "\n", "a\n\nb\n" gives the paragraphs "a", "" and "b"; after the last
  // delimiter nothing remains and the loop ends.
  while (!rest.empty()) {
    std::size_t end = delim.empty() ? std::string_view::npos : rest.find(delim);
    std::string_view para = rest.substr(0, end);
    if (!AppendParagraph(*ct, static_cast<WORD>(styleId), font, para)) {
      ct->records.resize(before);
      return ERR_ZDB_TOO_BIG;
    }
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + delim.size());
  }
  return NOERROR;
}

STATUS CompoundTextClose(HANDLE hCompound, HANDLE* rethBuffer, DWORD* retSize, char* fileName,
                         WORD fileNameSize) {
  // Taken out of the table first, so the handle is gone whatever happens below.
  std::unique_ptr<CompoundText> ct = Take(hCompound);
  if (!ct) return ERR_ZDB_BAD_HANDLE;
  if (rethBuffer) *rethBuffer = NULLHANDLE;
  if (retSize) *retSize = 0;
  if (ct->note != NULLHANDLE)
    return ZDBItemAppend(ct->note, 0, ct->item.c_str(), static_cast<WORD>(ct->item.size()), TYPE_COMPOSITE,
                         ct->records.data(), static_cast<DWORD>(ct->records.size()));
  if (!rethBuffer || !retSize) return ERR_ZDB_BAD_ARG;
  // The 2 bytes are the type word: records of 1048574 bytes still fit in memory, one more goes to
  // a file.
  if (ct->records.size() > COMPOUND_MEMORY_MAX - 2) {
    std::vector<BYTE> value{static_cast<BYTE>(TYPE_COMPOSITE), 0};
    value.insert(value.end(), ct->records.begin(), ct->records.end());
    STATUS s = CloseIntoFile(value, fileName, fileNameSize);
    // A size with a NULLHANDLE buffer tells the caller that the value is in the file.
    if (s == NOERROR) *retSize = static_cast<DWORD>(value.size());
    return s;
  }
  DWORD size = static_cast<DWORD>(ct->records.size() + 2);
  HANDLE h;
  STATUS s = OSMemAlloc(kMemType, size, &h);
  if (s != NOERROR) return s;
  BYTE* p = static_cast<BYTE*>(OSLockObject(h));
  p[0] = static_cast<BYTE>(TYPE_COMPOSITE);
  p[1] = 0;
  if (!ct->records.empty()) std::memcpy(p + 2, ct->records.data(), ct->records.size());
  OSUnlockObject(h);
  *rethBuffer = h;
  *retSize = size;
  return NOERROR;
}

STATUS CompoundTextDiscard(HANDLE hCompound) {
  // The compound text taken out is a temporary, freed with its records at the end of this
  // statement; a bound note is not touched.
  return Take(hCompound) ? NOERROR : ERR_ZDB_BAD_HANDLE;
}
