// Enriched text to rich text: block reading with a resume point, the
// tokeniser, the paragraph styles and the record output.
#include "cvsmime2rt.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "cdget.h"
#include "cdput.h"
#include "csdefs.h"
#include "cvsconfig.h"
#include "cvsmime.h"
#include "cvspabids.h"
#include "rtrecords.h"

namespace {

enum TokenKind : std::uint32_t { kTokBreak = 0, kTokText = 1, kTokCommand = 3, kTokEnd = 4 };

struct Token {
  TokenKind kind;
  std::uint32_t command;  // breaks and commands
  std::uint32_t offset;   // text: first character in the text buffer
  std::uint32_t length;   // text: characters
  RT_PABDEF def;          // breaks: the paragraph's definition
};

constexpr std::uint32_t kBlockChars = kMIMEBlockBytes / sizeof(char16_t);
constexpr std::uint32_t kStartFont = 0x0A000001;  // size 10, face 1
constexpr std::uint32_t kFaceFixed = 4;
constexpr std::uint32_t kFaceNormal = 1;
constexpr std::uint32_t kAttrBold = 0x01, kAttrItalic = 0x02, kAttrUnderline = 0x04, kAttrStrike = 0x08,
                        kAttrLowered = 0x10, kAttrRaised = 0x20;
constexpr std::uint32_t kSizeStep = 2;
constexpr std::uint32_t kWorkFileRichText = 2;
constexpr std::uint16_t kMarginBaseLeft = 4, kMarginBaseFirst = 5;

struct Converter {
  std::uint32_t session = 0;
  std::uint32_t hMIME = 0;
  std::uint32_t writer = 0;
  std::vector<Token> tokens;
  std::u16string text;
  bool firstBlock = true;
  std::uint32_t pendingLineBreaks = 0;  // line breaks at the end of the text so far
  bool afterCR = false;                 // the character before the next pass is a CR
  // Paragraph styles, carried from block to block.
  std::uint32_t level = 0;
  RT_PABDEF def{};
  std::uint16_t baseLeft = 0, baseFirst = 0;
  // Output state.
  std::uint32_t font = kStartFont;
  bool inQuotation = false;
  RT_PABDEF lastDef{};
  bool haveLastDef = false;
  std::uint16_t firstFreeId = 0, lastId = 0;
  cvsPABIds ids;
};

bool IsBreakCommand(std::uint32_t cmd) {
  std::uint32_t id = cmd & kMIMEIdMask;
  return cmd == kMIMEBreak || (id >= kMIMEFlushLeft && id <= kMIMEExcerpt);
}

bool IsTokenCommand(std::uint32_t cmd) {
  std::uint32_t id = cmd & kMIMEIdMask;
  return cmd == kMIMEUnknown || (id >= kMIMEIndent && id <= kMIMEParam);
}

// The tokeniser of one block.
class Tokeniser {
 public:
  Tokeniser(Converter& c, const char16_t* buf, std::uint32_t n, bool last) : c_(c), buf_(buf), n_(n), last_(last) {}

  // Tokenises the block; *consumed = characters whose tokens are kept (the
  // rest is read again at the start of the next pass).  Line breaks at the
  // end of the text seen so far are carried as a count.
  wpkCVSResult Run(std::uint32_t* consumed) {
    c_.tokens.clear();
    c_.text.clear();
    if (c_.firstBlock) Add({kTokBreak, kMIMEBreak, 0, 0, {}});
    crs_ = c_.pendingLineBreaks;
    c_.pendingLineBreaks = 0;
    crStart_ = 0;
    std::uint32_t i = 0, stop = n_;
    bool full = false;
    while (i < n_ && !full) {
      char16_t ch = buf_[i];
      // The LF of CR LF adds nothing; an LF on its own (text with bare
      // line feeds) is a line break like a CR.
      const bool afterCR = i > 0 ? buf_[i - 1] == u'\r' : c_.afterCR;
      if (ch == u'\n' && afterCR) {
        ++i;
        continue;
      }
      if (ch == u'\r' || ch == u'\n') {
        if (crs_ == 0) crStart_ = i;
        ++crs_;
        ++i;
        continue;
      }
      if (crs_ > 0 && !FlushLineBreaks()) {
        stop = i;
        full = true;
        break;
      }
      if (ch == u'<') {
        std::uint32_t next = 0;
        bool incomplete = false;
        if (wpkCVSResult r = Command(i, &next, &incomplete); r != wpkCVSOK) return r;
        if (incomplete || next == i) {  // no '>' in this block, or no room for the token
          stop = i;
          full = true;
          break;
        }
        i = next;
        continue;
      }
      if (!AddChar(ch)) {
        stop = i;
        full = true;
        break;
      }
      ++i;
    }
    if (!full && crs_ > 0) {
      if (last_) {
        full = !FlushLineBreaks();
      } else {
        c_.pendingLineBreaks = crs_;  // more may follow in the next block
        crs_ = 0;
      }
    }
    if ((!last_ || full) && resumePos_ > 0 && resumeTok_ > 0) {
      // The last paragraph waits for the next pass, which may hold the rest
      // of its text and the commands that set its margins.
      c_.tokens.resize(resumeTok_);
      c_.pendingLineBreaks = 0;
      stop = resumePos_;
    }
    if ((!last_ || full) && stop == 0 && c_.pendingLineBreaks == 0) return wpkCVSOutOfRange;  // a command longer than a block
    c_.tokens.push_back({kTokEnd, 0, 0, 0, {}});
    if (stop > 0) c_.afterCR = buf_[stop - 1] == u'\r';
    *consumed = stop;
    return wpkCVSOK;
  }

 private:
  bool Room(std::uint32_t k = 1) const { return c_.tokens.size() + k < kMIMEMaxTokens; }  // one kept for the end
  void Add(const Token& t) { c_.tokens.push_back(t); }

  // One line break is a blank; n >= 2 are n - 1 paragraph breaks.  False
  // when the tokens ran out: the line breaks left are carried as a count.
  bool FlushLineBreaks() {
    std::uint32_t crs = crs_;
    crs_ = 0;
    if (crs == 1) {
      if (AddChar(u' ')) return true;
      c_.pendingLineBreaks = 1;
      return false;
    }
    std::uint32_t breaks = crs - 1;
    std::uint32_t room = Room() ? static_cast<std::uint32_t>(kMIMEMaxTokens - 1 - c_.tokens.size()) : 0;
    std::uint32_t k = std::min(breaks, room);
    if (k > 0) MarkResume(crStart_);
    for (std::uint32_t b = 0; b < k; ++b) Add({kTokBreak, kMIMEBreak, 0, 0, {}});
    if (k == breaks) return true;
    c_.pendingLineBreaks = crs - k;  // they make the breaks still missing
    return false;
  }

  void MarkResume(std::uint32_t pos) {
    resumePos_ = pos;
    resumeTok_ = static_cast<std::uint32_t>(c_.tokens.size());
  }

  bool AddChar(char16_t ch) {
    if (c_.tokens.empty() || c_.tokens.back().kind != kTokText) {
      if (!Room()) return false;
      Add({kTokText, 0, static_cast<std::uint32_t>(c_.text.size()), 0, {}});
    }
    c_.text.push_back(ch);
    ++c_.tokens.back().length;
    return true;
  }

  // The command at buf_[at] == '<'; *next past it (== at when there was no
  // room), *incomplete when its '>' is not in this block.
  wpkCVSResult Command(std::uint32_t at, std::uint32_t* next, bool* incomplete) {
    std::uint32_t j = at + 1;
    while (j < n_ && buf_[j] == u' ') ++j;
    if (j < n_ && buf_[j] == u'<') {  // "<<": a literal '<'
      *next = AddChar(u'<') ? j + 1 : at;
      return wpkCVSOK;
    }
    std::uint32_t end = j;
    while (end < n_ && buf_[end] != u'>') {
      if (buf_[end] == u'<') return wpkCVSOutOfRange;
      ++end;
    }
    if (end == n_) {
      if (last_) return wpkCVSOutOfRange;
      *incomplete = true;
      return wpkCVSOK;
    }
    std::uint32_t cmd = kMIMEUnknown;
    std::uint32_t len = std::min<std::uint32_t>(end - j, 0xFFFF);
    if (wpkCVSResult r = cvsMIMEStringToCommand(c_.hMIME, buf_ + j, static_cast<std::uint16_t>(len), &cmd);
        r != wpkCVSOK)
      return r;
    *next = at;
    if (IsBreakCommand(cmd)) {
      if (!c_.tokens.empty() && c_.tokens.back().kind == kTokBreak && c_.tokens.back().command == kMIMEBreak) {
        c_.tokens.back().command = cmd;  // the command gives the plain break its style
      } else {
        if (!Room()) return wpkCVSOK;
        MarkResume(at);
        Add({kTokBreak, cmd, 0, 0, {}});
      }
    } else if (IsTokenCommand(cmd)) {
      if (!Room()) return wpkCVSOK;
      Add({kTokCommand, cmd, 0, 0, {}});
    } else {
      return wpkCVSFailed;
    }
    *next = end + 1;
    return wpkCVSOK;
  }

  Converter& c_;
  const char16_t* buf_;
  std::uint32_t n_;
  bool last_;
  std::uint32_t crs_ = 0, crStart_ = 0;
  std::uint32_t resumePos_ = 0, resumeTok_ = 0;
};

std::uint16_t ClampTwips(std::int64_t v) { return static_cast<std::uint16_t>(std::clamp<std::int64_t>(v, 0, 0xFFFF)); }

std::uint16_t LevelMargin(std::uint16_t base, std::uint32_t level) {
  return ClampTwips(static_cast<std::int64_t>(base) + static_cast<std::int64_t>(level) * kMIMEIndentTwips);
}

void LevelUp(std::uint32_t* level) { *level = std::min(*level + 1, kMIMEMaxIndentLevel); }
void LevelDown(std::uint32_t* level) { *level = *level > 0 ? *level - 1 : 0; }

void SetJustifyMode(std::uint32_t cmd, RT_PABDEF* def) {
  switch (cmd) {
    case kMIMEFlushLeft: def->Justification = 0; break;
    case kMIMEFlushRight: def->Justification = 1; break;
    case kMIMEFlushBoth: def->Justification = 2; break;
    case kMIMENoFill: def->Justification = 4; break;
    case kMIMECenter: def->Justification = 3; break;
    default:
      if (cmd >= (kMIMEFlushLeft | kMIMEClose) && cmd <= (kMIMECenter | kMIMEClose)) def->Justification = 0;
  }
}

// True when a text token follows `t` before the paragraph ends.
bool MoreTextInParagraph(const std::vector<Token>& tokens, std::size_t t) {
  for (std::size_t k = t + 1; k < tokens.size(); ++k) {
    if (tokens[k].kind == kTokText) return true;
    if (tokens[k].kind != kTokCommand) return false;
  }
  return false;
}

// Gives each paragraph break its margins and justification.
void SetParagraphStyles(Converter& c) {
  std::vector<Token>& tokens = c.tokens;
  for (std::size_t b = 0; b < tokens.size(); ++b) {
    if (tokens[b].kind != kTokBreak) continue;
    std::uint32_t cmd = tokens[b].command;
    if (cmd == kMIMEExcerpt) LevelUp(&c.level);
    if (cmd == (kMIMEExcerpt | kMIMEClose)) LevelDown(&c.level);
    std::int64_t left = LevelMargin(c.baseLeft, c.level);
    std::int64_t first = LevelMargin(c.baseFirst, c.level);
    SetJustifyMode(cmd, &c.def);
    bool seenText = false, openBefore = false, closeBefore = false;
    for (std::size_t t = b + 1; t < tokens.size() && tokens[t].kind != kTokBreak; ++t) {
      if (tokens[t].kind == kTokText) seenText = true;
      if (tokens[t].kind != kTokCommand) continue;
      bool open = tokens[t].command == kMIMEIndent;
      bool close = tokens[t].command == (kMIMEIndent | kMIMEClose);
      if (!open && !close) continue;
      if (!seenText) {
        open ? LevelUp(&c.level) : LevelDown(&c.level);
        left = LevelMargin(c.baseLeft, c.level);
        first = LevelMargin(c.baseFirst, c.level);
      } else if (open) {
        // A deeper level only counts where it moves the margins.
        if (!closeBefore && c.level < kMIMEMaxIndentLevel) first += kMIMEIndentTwips;
        LevelUp(&c.level);
        openBefore = true;
      } else {
        if (!openBefore && c.level > 0 && MoreTextInParagraph(tokens, t)) first -= kMIMEIndentTwips;
        LevelDown(&c.level);
        closeBefore = true;
      }
    }
    c.def.LeftMargin = ClampTwips(left);
    c.def.FirstLineLeftMargin = ClampTwips(first);
    tokens[b].def = c.def;
  }
}

std::uint32_t FontByte(std::uint32_t font, int n) { return (font >> (8 * n)) & 0xFF; }
std::uint32_t WithFontByte(std::uint32_t font, int n, std::uint32_t v) {
  return (font & ~(0xFFu << (8 * n))) | ((v & 0xFF) << (8 * n));
}

// The font after a command.
std::uint32_t MIMECommandToFontID(std::uint32_t font, std::uint32_t cmd, bool inQuotation) {
  std::uint32_t attrs = FontByte(font, 1), size = FontByte(font, 3);
  bool closing = (cmd & kMIMEClose) != 0;
  switch (cmd & kMIMEIdMask) {
    case kMIMEExcerpt: attrs ^= kAttrItalic; break;
    case kMIMESmaller:
      if (!closing && size > kSizeStep) size -= kSizeStep;
      if (closing && size + kSizeStep <= 0xFF) size += kSizeStep;
      break;
    case kMIMEBigger:
      if (!closing && size + kSizeStep <= 0xFF) size += kSizeStep;
      if (closing && size > kSizeStep) size -= kSizeStep;
      break;
    case kMIMEFixed: font = WithFontByte(font, 0, closing ? kFaceNormal : kFaceFixed); break;
    case kMIMEColor:
      if (closing) font = WithFontByte(font, 2, 0);
      break;
    case kMIMEBold: attrs = closing ? attrs & ~kAttrBold : attrs | kAttrBold; break;
    case kMIMEItalic:
      attrs = (closing != inQuotation) ? attrs & ~kAttrItalic : attrs | kAttrItalic;
      break;
    case kMIMEUnderline: attrs = closing ? attrs & ~kAttrUnderline : attrs | kAttrUnderline; break;
    case kMIMEStrike: attrs = closing ? attrs & ~kAttrStrike : attrs | kAttrStrike; break;
    case kMIMERaised: attrs = closing ? attrs & ~kAttrRaised : (attrs | kAttrRaised) & ~kAttrLowered; break;
    case kMIMELowered: attrs = closing ? attrs & ~kAttrLowered : (attrs | kAttrLowered) & ~kAttrRaised; break;
    default: break;
  }
  return WithFontByte(WithFontByte(font, 1, attrs), 3, size);
}

bool SameDefinition(RT_PABDEF a, RT_PABDEF b) {
  a.PABID = b.PABID = 0;
  return std::memcmp(&a, &b, sizeof a) == 0;
}

wpkCVSResult WriteBreak(Converter& c, const Token& tok) {
  if (tok.command == kMIMEExcerpt || tok.command == (kMIMEExcerpt | kMIMEClose)) {
    // Italic changes with the quotation only: a nested or a stray excerpt
    // command leaves it as it is.
    bool quoting = tok.command == kMIMEExcerpt;
    if (quoting != c.inQuotation) c.font = MIMECommandToFontID(c.font, tok.command, quoting);
    c.inQuotation = quoting;
  }
  if (wpkCVSResult r = cvsCDPutParagraph(c.writer); r != wpkCVSOK) return r;
  if (c.haveLastDef && SameDefinition(tok.def, c.lastDef)) return wpkCVSOK;
  // A definition met before takes its id again; ids never start again,
  // since readers take the first definition of an id.
  bool isNew = false;
  if (wpkCVSResult r = cvsPABIdsGet(&c.ids, tok.def, &c.lastId, &isNew); r != wpkCVSOK) return r;
  RT_PABDEF def = tok.def;
  def.PABID = c.lastId;
  c.lastDef = def;
  c.haveLastDef = true;
  if (isNew)
    if (wpkCVSResult r = cvsCDPutPABDef(c.writer, &def); r != wpkCVSOK) return r;
  return cvsCDPutPABRef(c.writer, c.lastId);
}

// Writes the tokens of one block.
wpkCVSResult ConvertTokenListToRichText(Converter& c) {
  const std::vector<Token>& tokens = c.tokens;
  for (std::size_t t = 0; t < tokens.size(); ++t) {
    const Token& tok = tokens[t];
    switch (tok.kind) {
      case kTokEnd: return wpkCVSOK;
      case kTokBreak:
        if (wpkCVSResult r = WriteBreak(c, tok); r != wpkCVSOK) return r;
        break;
      case kTokText: {
        // Text runs split only by indentation commands make one record.
        std::uint32_t start = tok.offset, end = tok.offset + tok.length;
        std::size_t k = t + 1;
        for (; k < tokens.size(); ++k) {
          if (tokens[k].kind == kTokText) {
            end = tokens[k].offset + tokens[k].length;
          } else if (!(tokens[k].kind == kTokCommand && (tokens[k].command & kMIMEIdMask) == kMIMEIndent)) {
            break;
          }
        }
        t = k - 1;
        std::uint32_t bytes = (end - start) * sizeof(char16_t);
        if (bytes > 0xFFFF) return wpkCVSFailed;  // a block holds fewer bytes
        if (wpkCVSResult r = cvsCDPutText(c.writer, &c.font, c.text.data() + start, static_cast<std::uint16_t>(bytes),
                                          CSID_UCS2);
            r != wpkCVSOK)
          return r;
        break;
      }
      case kTokCommand: {
        if (tok.command == kMIMEParam) {  // skipped up to its closing command
          while (t + 1 < tokens.size() && tokens[t + 1].kind != kTokEnd) {
            ++t;
            if (tokens[t].kind == kTokCommand && tokens[t].command == (kMIMEParam | kMIMEClose)) break;
          }
          break;
        }
        if (tok.command == kMIMEColor) {
          if (t + 3 < tokens.size() && tokens[t + 1].kind == kTokCommand && tokens[t + 1].command == kMIMEParam &&
              tokens[t + 2].kind == kTokText && tokens[t + 3].kind == kTokCommand &&
              tokens[t + 3].command == (kMIMEParam | kMIMEClose)) {
            std::uint32_t colour = 0;
            std::uint16_t found = 0;
            const Token& name = tokens[t + 2];
            if (wpkCVSResult r = cvsMIMEStringToCDColor(c.hMIME, c.text.data() + name.offset,
                                                        static_cast<std::uint16_t>(std::min<std::uint32_t>(name.length, 0xFFFF)),
                                                        &colour, &found);
                r != wpkCVSOK)
              return r;
            if (found) {
              c.font = WithFontByte(c.font, 2, colour);
              t += 3;
            }
          }
          break;
        }
        c.font = MIMECommandToFontID(c.font, tok.command, c.inQuotation);
        break;
      }
    }
  }
  return wpkCVSOK;
}

// Reads the margins, the default definition and the first free id.
wpkCVSResult ParseData(Converter& c) {
  std::uint16_t margins[kMarginCount] = {};
  if (wpkCVSResult r = cvsConfigGetPghDefMargins(c.session, margins); r != wpkCVSOK) return r;
  if (wpkCVSResult r = cvsCDPutSetDefaultPABDef(c.session, &c.def); r != wpkCVSOK) return r;
  if (wpkCVSResult r = cvsCDPutGetFirstAvailablePABID(&c.firstFreeId); r != wpkCVSOK) return r;
  c.lastId = c.firstFreeId;
  cvsPABIdsReset(&c.ids, c.firstFreeId);
  c.baseLeft = margins[kMarginBaseLeft];
  c.baseFirst = margins[kMarginBaseFirst];
  c.def.Justification = 0;
  c.def.LeftMargin = c.baseLeft;
  c.def.FirstLineLeftMargin = c.baseFirst;
  return cvsMIMEBegin(c.session, &c.hMIME);
}

// Reads the text block by block and writes each.
wpkCVSResult ConvertBlocks(Converter& c, std::uint32_t reader) {
  std::vector<char16_t> buf(kBlockChars);
  std::uint32_t carried = 0;  // characters kept from the pass before
  bool atEnd = false;
  for (;;) {
    std::uint32_t got = 0;
    if (!atEnd) {
      std::uint32_t want = (kBlockChars - carried) * sizeof(char16_t);
      void* data = nullptr;
      if (wpkCVSResult r = cvsCDGetNextBlock(reader, want, &got, &data); r != wpkCVSOK) return r;
      if (got > want) return wpkCVSFailed;
      if (got > 0) std::memcpy(buf.data() + carried, data, got);
      atEnd = got < want;
    }
    std::uint32_t n = carried + got / sizeof(char16_t);
    std::uint32_t consumed = 0;
    if (wpkCVSResult r = Tokeniser(c, buf.data(), n, atEnd).Run(&consumed); r != wpkCVSOK) return r;
    c.firstBlock = false;
    SetParagraphStyles(c);
    if (wpkCVSResult r = ConvertTokenListToRichText(c); r != wpkCVSOK) return r;
    if (atEnd && consumed == n && c.pendingLineBreaks == 0) return wpkCVSOK;
    carried = n - consumed;
    std::memmove(buf.data(), buf.data() + consumed, carried * sizeof(char16_t));
  }
}

}  // namespace

wpkCVSResult cvsConvertMIMEToRichText(std::uint32_t hSession, const BFDesc* text, const cvsBPDesc* desc,
                                      std::uint16_t mode, cvsBFDesc* result) {
  if (hSession == 0) return wpkCVSNullSession;
  if (!text || !result) return wpkCVSNullPointer;
  if (mode & ~(kMIMEModeWorkFile | kMIMEModeNoDesc)) return wpkCVSBadFlags;
  Converter c;
  c.session = hSession;
  c.tokens.reserve(kMIMEMaxTokens);
  std::uint32_t reader = 0;
  wpkCVSResult r = cvsCDGetBegin(hSession, text, kCDGetBlocks, &reader);
  bool toFile = text->kind == kBFDescFile || (mode & kMIMEModeWorkFile);
  if (r == wpkCVSOK)
    r = cvsCDPutBegin(hSession, toFile ? kCDPutFile : kCDPutMemory, kWorkFileRichText, kCDPutModeRichText, &c.writer);
  if (r == wpkCVSOK && !(mode & kMIMEModeNoDesc)) r = cvsCDPutDesc(c.writer, desc);
  if (r == wpkCVSOK) r = ParseData(c);
  if (r == wpkCVSOK) r = ConvertBlocks(c, reader);
  if (c.writer) r = cvsCDPutFinish(hSession, c.writer, r, result);
  if (c.hMIME) cvsMIMEEnd(c.hMIME);
  if (reader) cvsCDGetEnd(reader);
  return r;
}
