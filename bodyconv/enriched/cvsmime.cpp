// The enriched-text command object: words and colour names of the session's
// resources, and the look-ups between ids and words.
#include "cvsmime.h"

#include <cstring>

#include "cmem.h"
#include "cvsconfig.h"
#include "cvsresobj.h"

namespace {

// Resource ids: command i (1 to 19) is string 24 + i.
constexpr std::uint32_t kResCommandBase = 24;
// Commands 1 to 19 take strings 25 to 43, so this one follows directly.
constexpr std::uint32_t kResUnknownCommand = 44;
constexpr std::uint32_t kResColorBase = 45;  // colours 0 to 15
constexpr std::uint32_t kResCommandOpen = 61;
constexpr std::uint32_t kResCommandClose = 62;
constexpr std::uint32_t kResCommandCloseMark = 63;
// Colour support at which colour and struck-out commands are read.
constexpr std::uint32_t kColorCommandsSupport = 3;

struct CommandWord {
  std::uint32_t id;
  const char16_t* word;  // the session's resource text, valid while it is open
};

// The content of the memory block behind an hMIME handle. cvsMIMEBegin fills it with a byte copy,
// so its members must stay trivially copyable. The strings are borrowed from the session's
// resources, so the session must stay open while the object is in use.
struct MIMEObject {
  std::uint32_t session;
  CommandWord commands[kMIMECommandCount];
  const char16_t* colours[kMIMEColorCount];
  const char16_t* open;
  const char16_t* close;
  const char16_t* closeMark;
  bool colourCommands;
};

std::size_t Length16(const char16_t* s) {
  std::size_t n = 0;
  while (s[n]) ++n;
  return n;
}

char16_t FoldAscii(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; }

// True when `length` characters equal the whole of `word`, ignoring the
// case of ASCII letters (the words are ASCII).
bool EqualWord(const char16_t* text, std::size_t length, const char16_t* word) {
  // Comparing lengths first keeps "bol" from matching "bold" and means the text needs no
  // terminator.
  if (Length16(word) != length) return false;
  for (std::size_t i = 0; i < length; ++i)
    if (FoldAscii(text[i]) != FoldAscii(word[i])) return false;
  return true;
}

// Runs `fn` on the locked object.
template <typename Fn>
wpkCVSResult WithObject(std::uint32_t hMIME, Fn fn) {
  if (hMIME == 0) return wpkCVSNullSession;
  cMemHandle h = hMIME;
  void* p = nullptr;
  // The object is reachable only between lock and unlock, so `fn` must not keep a reference to it.
  if (cnMemHandleLock(&h, &p) != 0 || !p) return wpkCVSBadMemory;
  wpkCVSResult r = fn(*static_cast<const MIMEObject*>(p));
  cnMemHandleUnlock(&h);
  return r;
}

// Appends `text` to `out` at *used characters within `capacity` characters
// (one kept for the terminator); false when it does not fit.
bool Append(char16_t* out, std::size_t capacity, std::size_t* used, const char16_t* text) {
  std::size_t n = Length16(text);
  // With 1 character used and 4 to add, capacity 6 just suffices and 5 is refused. A refusal
  // leaves the earlier text and its terminator untouched.
  if (*used + n + 1 > capacity) return false;
  std::memcpy(out + *used, text, n * sizeof(char16_t));
  *used += n;
  out[*used] = 0;
  return true;
}

}  // namespace

wpkCVSResult cvsMIMEBegin(std::uint32_t hSession, std::uint32_t* hMIME) {
  if (!hMIME) return wpkCVSNullPointer;
  *hMIME = 0;
  if (hSession == 0) return wpkCVSNullSession;
  // Collected on the stack first, so a failing resource or configuration read returns with no
  // block to free.
  MIMEObject obj{};
  obj.session = hSession;
  wpkCVSResult r = wpkCVSOK;
  for (std::uint32_t i = 0; i < kMIMECommandCount && r == wpkCVSOK; ++i) {
    // The last entry, i = 19, is the unknown command with string 44; i = 0 to 18 give ids 1 to 19.
    bool unknown = i + 1 == kMIMECommandCount;
    obj.commands[i].id = unknown ? kMIMEUnknown : i + 1;
    r = cvsResourceStrGet(hSession, unknown ? kResUnknownCommand : kResCommandBase + i + 1, &obj.commands[i].word);
  }
  for (std::uint32_t c = 0; c < kMIMEColorCount && r == wpkCVSOK; ++c)
    r = cvsResourceStrGet(hSession, kResColorBase + c, &obj.colours[c]);
  if (r == wpkCVSOK) r = cvsResourceStrGet(hSession, kResCommandOpen, &obj.open);
  if (r == wpkCVSOK) r = cvsResourceStrGet(hSession, kResCommandClose, &obj.close);
  if (r == wpkCVSOK) r = cvsResourceStrGet(hSession, kResCommandCloseMark, &obj.closeMark);
  std::uint32_t support = 0;
  if (r == wpkCVSOK) r = cvsConfigGetColorSupport(hSession, &support);
  if (r != wpkCVSOK) return r;
  // Decided once here; cvsMIMEStringToCommand relies on this stored answer.
  obj.colourCommands = support == kColorCommandsSupport;
  cMemHandle h = 0;
  if (cnMemHandleAlloc(sizeof obj, &h, kMemZeroInit) != 0) return wpkCVSOutOfMemory;
  void* p = nullptr;
  if (cnMemHandleLock(&h, &p) != 0 || !p) {
    // *hMIME is still 0, so the caller could not free this block through cvsMIMEEnd.
    cnMemHandleFree(&h);
    return wpkCVSBadMemory;
  }
  std::memcpy(p, &obj, sizeof obj);
  cnMemHandleUnlock(&h);
  *hMIME = h;
  return wpkCVSOK;
}

wpkCVSResult cvsMIMEEnd(std::uint32_t hMIME) {
  if (hMIME == 0) return wpkCVSNullSession;
  cMemHandle h = hMIME;
  // Frees the block alone; the words and colour names are not the object's to release.
  return cnMemHandleFree(&h) == 0 ? wpkCVSOK : wpkCVSBadMemory;
}

wpkCVSResult cvsMIMECommandToString(std::uint32_t hMIME, std::uint32_t command, std::uint16_t maxBytes,
                                    char16_t* out) {
  if (!out) return wpkCVSNullPointer;
  return WithObject(hMIME, [&](const MIMEObject& o) {
    // Drops the closing flag for the look-up: 0x80C, closing bold, searches for id 12. The flag
    // itself is read from `command` further down.
    std::uint32_t id = command & kMIMEIdMask;
    const char16_t* word = o.commands[0].word;  // an unknown id writes command 1
    for (const CommandWord& c : o.commands)
      if (c.id == id) word = c.word;
    // Bytes become whole characters, an odd byte being lost: 9 bytes hold 4 characters, terminator
    // included.
    std::size_t capacity = maxBytes / sizeof(char16_t), used = 0;
    if (capacity == 0) return wpkCVSBadSize;
    out[0] = 0;
    // The chain stops at the first piece that does not fit, leaving the pieces before it in `out`,
    // terminated. With one-character marks, closing a four-letter word takes 7 characters and the
    // terminator, 16 bytes.
    bool fits = Append(out, capacity, &used, o.open) &&
                ((command & kMIMEClose) == 0 || Append(out, capacity, &used, o.closeMark)) &&
                Append(out, capacity, &used, word) && Append(out, capacity, &used, o.close);
    return fits ? wpkCVSOK : wpkCVSBadSize;
  });
}

wpkCVSResult cvsMIMEFontColorToString(std::uint32_t hMIME, std::uint32_t colour, std::uint16_t maxBytes,
                                      char16_t* out) {
  if (!out) return wpkCVSNullPointer;
  return WithObject(hMIME, [&](const MIMEObject& o) {
    // Guards the index into the colour names; 15 is the last valid colour.
    if (colour >= kMIMEColorCount) return wpkCVSFailed;
    std::size_t capacity = maxBytes / sizeof(char16_t), used = 0;
    if (capacity == 0) return wpkCVSBadSize;
    out[0] = 0;
    return Append(out, capacity, &used, o.colours[colour]) ? wpkCVSOK : wpkCVSBadSize;
  });
}

wpkCVSResult cvsMIMEStringToCommand(std::uint32_t hMIME, const char16_t* text, std::uint16_t length,
                                    std::uint32_t* command) {
  if (!text || !command) return wpkCVSNullPointer;
  return WithObject(hMIME, [&](const MIMEObject& o) {
    std::uint32_t closing = 0;
    const char16_t* word = text;
    std::size_t n = length;
    // Only the first character of the close mark is compared, and n is tested first so that empty
    // text is not read.
    if (n > 0 && *word == *o.closeMark) {
      closing = kMIMEClose;
      ++word;
      --n;
    }
    *command = kMIMEUnknown;
    // The unknown entry is passed over, so its word in the text is not taken as a command.
    // Unmatched text gives plain kMIMEUnknown, with or without a close mark.
    for (const CommandWord& c : o.commands)
      if (c.id != kMIMEUnknown && EqualWord(word, n, c.word)) {
        *command = c.id | closing;
        break;
      }
    // Masking makes the test cover closing forms as well: 0x80B becomes 11, colour. An unknown
    // command becomes 0x7FF, which is neither id, and stays unknown.
    std::uint32_t id = *command & kMIMEIdMask;
    if ((id == kMIMEColor || id == kMIMEStrike) && !o.colourCommands) *command = kMIMEUnknown;
    return wpkCVSOK;
  });
}

wpkCVSResult cvsMIMEStringToCDColor(std::uint32_t hMIME, const char16_t* text, std::uint16_t length,
                                    std::uint32_t* colour, std::uint16_t* found) {
  if (!text || !colour || !found) return wpkCVSNullPointer;
  return WithObject(hMIME, [&](const MIMEObject& o) {
    std::size_t n = length;
    // Blanks are skipped at the front only, so a blank after the name prevents a match. The n test
    // ends the loop on text that is all blanks.
    while (n > 0 && *text == u' ') {
      ++text;
      --n;
    }
    *found = 0;
    // *colour is written only on a match, so callers must look at *found before using it; the
    // result is 0 either way.
    for (std::uint32_t c = 0; c < kMIMEColorCount; ++c)
      if (EqualWord(text, n, o.colours[c])) {
        *colour = c;
        *found = 1;
        break;
      }
    return wpkCVSOK;
  });
}
