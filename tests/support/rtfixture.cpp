// Test fixture language for rich-text bodies: the line lexer, the
// constructs (through the session's writer where it has a call, from host
// layouts converted to the stored form otherwise) and the compiled body.
#include "rtfixture.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "cdmarker.h"
#include "cdput.h"
#include "cdxlate.h"
#include "cmem.h"
#include "csdefs.h"
#include "cstext.h"
#include "cvscharsets.h"
#include "cvsconfig.h"
#include "cvsdesc.h"
#include "cvsresobj.h"
#include "ods.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Resource number that filehotspot asks for when the line gives no icon= option.
constexpr std::uint32_t kDefaultFileIcon = 1;
// FileHotspot skips this many bytes at the start of the icon resource, so that only the records
// after them reach the writer.
constexpr std::uint32_t kDataTypeWordSize = 2;
// The descriptor defaults are shared by DescMarker and DescFields, so a descmarker line and a
// popup line with desc start from the same type and charset when neither names one.
constexpr std::uint32_t kDefaultDescType = 10;
constexpr std::uint32_t kDefaultDescCharset = CSID_ASCII;
// Largest length a 16-bit count can carry. Text checks against it before it casts the size of its
// text to 16 bits.
constexpr std::uint32_t kMaxWordRecord = 0xFFFF;
// Byte offset of the length in every header kind.
constexpr std::size_t kLengthAt = 1;
// Word and long headers both put their length here, after the signature byte and the byte that
// follows it. The word form stores two bytes, the long form four.
constexpr std::size_t kWordLengthAt = 2;

// A line that cannot be compiled.
struct FixtureError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// One lexed item of a line: a bare word, a quoted text, a comma, or an
// option name=value with its comma-separated values.
struct Token {
  // Quotes decide the kind, not the content: "12" in quotes is a Text and is refused where a
  // number option is read through Opt. A Comma appears only among args, since Lex consumes the
  // commas between the values of an option.
  enum Kind { Word, Text, Comma } kind;
  std::string text;
};
// args[0] is the construct name once Compile has accepted the line. An option given twice adds to
// the same value list, so flags=1 flags=2 yields two values and Opt refuses it.
struct Line {
  std::vector<Token> args;                               // in order
  std::map<std::string, std::vector<Token>> options;     // name -> values
};

// Covers code points up to 0xFFFF, which is all that four hexadecimal digits can express. Example:
// 0xE9 takes the two-byte branch, 0xC0 | 3 and 0x80 | 0x29, giving C3 A9.
void AppendUTF8(std::string* out, std::uint32_t c) {
  if (c < 0x80) {
    *out += static_cast<char>(c);
  } else if (c < 0x800) {
    *out += static_cast<char>(0xC0 | (c >> 6));
    *out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    *out += static_cast<char>(0xE0 | (c >> 12));
    *out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Reads exactly count digits of either case and moves *at past them, so callers can go straight on
// from there. The length is checked first, which keeps the loop inside s. Example: "2a" gives 2 *
// 16 + 10 = 42.
std::uint32_t HexDigits(std::string_view s, std::size_t* at, std::size_t count) {
  if (*at + count > s.size()) throw FixtureError("escape cut short");
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < count; ++i) {
    char c = s[(*at)++];
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (d < 0) throw FixtureError("bad hexadecimal digit in escape");
    v = v * 16 + static_cast<std::uint32_t>(d);
  }
  return v;
}

// A quoted text starting at s[*at] == '"', escapes resolved.
std::string LexText(std::string_view s, std::size_t* at) {
  std::string out;
  // Steps over the opening quote. On return *at stands just behind the closing one.
  ++*at;
  while (*at < s.size() && s[*at] != '"') {
    char c = s[(*at)++];
    if (c != '\\') {
      out += c;
      continue;
    }
    // A backslash as the last character leaves the loop here, and the check after the loop then
    // reports the missing closing quote.
    if (*at >= s.size()) break;
    char e = s[(*at)++];
    switch (e) {
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'x': out += static_cast<char>(HexDigits(s, at, 2)); break;
      case 'u': AppendUTF8(&out, HexDigits(s, at, 4)); break;
      case '"': case '\\': out += e; break;
      default: throw FixtureError(std::string("unknown escape \\") + e);
    }
  }
  if (*at >= s.size()) throw FixtureError("text without its closing quote");
  ++*at;
  return out;
}

// '=' ends a word so that Lex can tell an option name from a plain word. A newline needs no
// mention because RTFixtureCompile splits the source at newlines first.
bool WordChar(char c) { return c != ' ' && c != '\t' && c != '\r' && c != ',' && c != '"' && c != '='; }

Token LexValue(std::string_view s, std::size_t* at) {
  if (*at < s.size() && s[*at] == '"') return {Token::Text, LexText(s, at)};
  std::size_t start = *at;
  while (*at < s.size() && WordChar(s[*at])) ++*at;
  // An empty word means that a separator or the end of the line stands where a value must be, as
  // in "id= 5" or a line starting with '='. Throwing here also keeps Lex from looping without
  // moving forward.
  if (*at == start) throw FixtureError("a value is missing");
  return {Token::Word, std::string(s.substr(start, *at - start))};
}

Line Lex(std::string_view s) {
  Line line;
  std::size_t at = 0;
  // Points into line.options. Elements of a std::map stay where they are when others are inserted,
  // so the pointer holds while more options are added.
  std::vector<Token>* list = nullptr;  // the option whose values a comma continues
  while (at < s.size()) {
    char c = s[at];
    // Blanks leave list alone, so "tabs=1 , 2" still continues the option. Only a new positional
    // item or another option changes it.
    if (c == ' ' || c == '\t' || c == '\r') {
      ++at;
    } else if (c == ',') {
      ++at;
      while (at < s.size() && (s[at] == ' ' || s[at] == '\t')) ++at;
      // The same comma means two things: after an option it brings the next value of that option,
      // elsewhere it is kept as an item of its own, which Field skips between choices.
      if (list) list->push_back(LexValue(s, &at));
      else line.args.push_back({Token::Comma, ","});
    } else {
      Token t = LexValue(s, &at);
      // The '=' must touch the name. With a blank between them the name becomes a positional word
      // and the '=' then fails as a missing value.
      if (t.kind == Token::Word && at < s.size() && s[at] == '=') {
        ++at;
        list = &line.options[t.text];
        list->push_back(LexValue(s, &at));
        continue;
      }
      // A positional item closes the open option, so a later comma is an argument again. In
      // "font=1 choices "a", "b"" the word choices does this, and "b" becomes a choice rather than
      // a second font value.
      list = nullptr;
      line.args.push_back(std::move(t));
    }
  }
  return line;
}

std::uint32_t Number(const std::string& s) {
  std::size_t used = 0;
  unsigned long long v = 0;
  try {
    // Base 0 takes the prefix into account: "16" and "0x10" are both 16, while "010" is octal 8.
    // Text that is no number or overflows makes stoull throw.
    v = std::stoull(s, &used, 0);
  } catch (const std::exception&) {
    throw FixtureError("not a number: " + s);
  }
  // used catches trailing characters, as in "12ab". The range test also refuses "-1", which stoull
  // wraps to the largest 64-bit value.
  if (used != s.size() || v > 0xFFFFFFFFull) throw FixtureError("not a number: " + s);
  return static_cast<std::uint32_t>(v);
}

Bytes Hex(const std::string& digits) {
  // Checked up front so that HexDigits can take two digits at a time up to the end. An empty
  // string gives no bytes.
  if (digits.size() % 2) throw FixtureError("odd number of hexadecimal digits");
  Bytes out;
  for (std::size_t at = 0; at < digits.size();) out.push_back(static_cast<std::uint8_t>(HexDigits(digits, &at, 2)));
  return out;
}

// The bare words of line.args from `from` on, joined as hexadecimal bytes.
Bytes HexArgs(const Line& line, std::size_t from) {
  // Joining before decoding lets blanks fall anywhere, even within a byte: "0a f f" becomes "0aff"
  // and then 0A FF. Commas are refused because they are not words.
  std::string digits;
  for (std::size_t i = from; i < line.args.size(); ++i) {
    if (line.args[i].kind != Token::Word) throw FixtureError("hexadecimal bytes expected");
    digits += line.args[i].text;
  }
  return Hex(digits);
}

// Looks at bare words only, so a quoted text that happens to read "hide" or "desc" does not switch
// anything on.
bool HasWord(const Line& line, std::string_view word) {
  for (const Token& t : line.args)
    if (t.kind == Token::Word && t.text == word) return true;
  return false;
}

// The fallback stands in for a missing option only. One that is present but has several values or
// a quoted one is an error, so a mistyped line is not compiled with a default.
std::uint32_t Opt(const Line& line, const std::string& name, std::uint32_t fallback) {
  auto it = line.options.find(name);
  if (it == line.options.end()) return fallback;
  if (it->second.size() != 1 || it->second[0].kind != Token::Word) throw FixtureError(name + "= takes one number");
  return Number(it->second[0].text);
}

// The 0 passed on to Opt is never used, because the option is known to exist by then.
std::uint32_t Required(const Line& line, const std::string& name) {
  if (!line.options.count(name)) throw FixtureError(name + "= is missing");
  return Opt(line, name, 0);
}

// A missing option and an empty quoted text give the same result, and the callers treat them
// alike.
std::string TextOpt(const Line& line, const std::string& name) {
  auto it = line.options.find(name);
  if (it == line.options.end()) return {};
  if (it->second.size() != 1 || it->second[0].kind != Token::Text) throw FixtureError(name + "= takes one text");
  return it->second[0].text;
}

// The quoted text at args[i].
const std::string& TextArg(const Line& line, std::size_t i) {
  if (i >= line.args.size() || line.args[i].kind != Token::Text) throw FixtureError("a quoted text is expected");
  return line.args[i].text;
}

// For unsigned T only: ~T{} cast back to T is its largest value, 0xFF for a byte and 0xFFFF for a
// word. Throwing beats a silent cut, which would turn 0x10001 into 1 and compile a different
// fixture.
template <typename T>
T Narrow(std::uint32_t v, const char* what) {
  if (v > static_cast<std::uint32_t>(static_cast<T>(~T{}))) throw FixtureError(std::string(what) + " is too large");
  return static_cast<T>(v);
}

// Counts the lead bytes and skips continuation bytes (10xxxxxx). Example: C3 A9 is one unit, while
// a four-byte character counts once as a lead byte and once more for being 0xF0 or above, so two.
std::size_t UTF16Units(const std::string& utf8) {
  std::size_t units = 0;
  for (unsigned char c : utf8) {
    if ((c & 0xC0) != 0x80) ++units;
    if (c >= 0xF0) ++units;  // a character beyond the BMP takes a surrogate pair
  }
  return units;
}

// Turns a result code into the exception that RTFixtureCompile reports, so the constructs need no
// error paths of their own.
void Check(wpkCVSResult r, const char* what) {
  if (r != wpkCVSOK) throw FixtureError(std::string(what) + " failed with " + std::to_string(r));
}

// The fixed part of a host record converted to the stored form with `tail`
// after it, its length set and its pad byte added.
Bytes StoredRecord(WORD type, const void* host, const Bytes& tail) {
  // The header kind of the type decides where the length goes and how wide it is. Callers fill in
  // the signature and the fields and can leave the header's length at zero, since it is written
  // here once the tail is known.
  const ODS_KIND* kind = ODSKindOfType(type);
  Bytes rec(ODSLength(type));
  void* to = rec.data();
  ODSWriteMemory(&to, type, host, 1);
  rec.insert(rec.end(), tail.begin(), tail.end());
  // Taken before the pad byte, so the stored length does not count it: a fixed part of 8 bytes
  // with a tail of 3 records 11 and occupies 12.
  const std::size_t length = rec.size();
  switch (kind->Header) {
    case RTHeader::Byte:
      rec[kLengthAt] = Narrow<std::uint8_t>(static_cast<std::uint32_t>(length), "the record");
      break;
    case RTHeader::Word: {
      WORD w = Narrow<WORD>(static_cast<std::uint32_t>(length), "the record");
      std::memcpy(rec.data() + kWordLengthAt, &w, sizeof w);
      break;
    }
    default: {
      DWORD d = static_cast<DWORD>(length);
      std::memcpy(rec.data() + kWordLengthAt, &d, sizeof d);
      break;
    }
  }
  // Keeps the next record at an even offset. This must come after the length is stored.
  if (rec.size() % 2) rec.push_back(0);
  return rec;
}

// A record of any signature: the header its key calls for, then `body`.
Bytes AnyRecord(std::uint32_t signature, bool longHeader, const Bytes& body) {
  Bytes rec;
  // Unlike StoredRecord this needs no known record type. The caller chooses the long form, and
  // otherwise the signature decides: a high byte of 0xFF gives a word header, a value from 1 to
  // 0xFF a byte header, and anything else is an error.
  if (longHeader) {
    if (signature > 0xFF) throw FixtureError("a long header takes a signature of one byte");
    DWORD length = static_cast<DWORD>(LSIG_CANONICAL_LENGTH + body.size());
    rec = {static_cast<std::uint8_t>(signature), 0};
    rec.insert(rec.end(), reinterpret_cast<std::uint8_t*>(&length), reinterpret_cast<std::uint8_t*>(&length) + 4);
  } else if ((signature >> 8) == 0xFF) {
    // The length covers header and body but not the pad byte added below. Narrow refuses a body
    // that would not fit the 16-bit field.
    WORD length = Narrow<WORD>(static_cast<std::uint32_t>(sizeof(WSIG) + body.size()), "the record");
    rec = {static_cast<std::uint8_t>(signature), 0xFF, static_cast<std::uint8_t>(length),
           static_cast<std::uint8_t>(length >> 8)};
  } else {
    if (signature > 0xFF || signature == 0) throw FixtureError("a byte header takes a signature of 1 to 0xFF");
    rec = {static_cast<std::uint8_t>(signature),
           Narrow<std::uint8_t>(static_cast<std::uint32_t>(sizeof(BSIG) + body.size()), "the record")};
  }
  rec.insert(rec.end(), body.begin(), body.end());
  if (rec.size() % 2) rec.push_back(0);
  return rec;
}

// Compiles one body: Begin once, Compile for each line in order, then End for the bytes. The
// object owns the writer and the three charset handles, and zero marks one not held. An exception
// at any point may therefore be left to the destructor to clean up after.
class Compiler {
 public:
  explicit Compiler(std::uint32_t session) : session_(session) {}
  ~Compiler() {
    // Still set only when End was not reached, that is after a failed line. Ending the writer and
    // freeing its result throws the partial body away.
    if (writer_) {
      cvsBFDesc ignored{};
      cvsCDPutEnd(writer_, &ignored);
      cvsBuffFileDescFree(session_, &ignored);
    }
    // Begin may have stopped halfway, so handles still at zero are skipped.
    for (std::uint32_t s : {utf8_, richText_, app_})
      if (s) cvsCharSetFree(session_, s);
  }

  // Must run before Compile or End, which use the handles set here. The session's configuration
  // names the rich-text and application charsets; fixture sources themselves are read as UTF-8.
  void Begin() {
    std::uint16_t richTextCharset = 0, appCharset = 0;
    Check(cvsConfigGetCharSetRichText(session_, &richTextCharset), "the rich-text charset");
    Check(cvsConfigGetCharSetApp(session_, &appCharset), "the application charset");
    Check(cvsCharSetGet(session_, CSID_UTF8, &utf8_), "the UTF-8 charset");
    Check(cvsCharSetGet(session_, richTextCharset, &richText_), "the rich-text charset");
    Check(cvsCharSetGet(session_, appCharset, &app_), "the application charset");
    Check(cvsCDPutBegin(session_, kCDPutMemory, 0, kCDPutModeRaw, &writer_), "the writer");
  }

  void Compile(const Line& line) {
    // A line made of options alone, such as "id=1", has no args and is refused here.
    if (line.args.empty() || line.args[0].kind != Token::Word) throw FixtureError("a construct name is expected");
    const std::string& what = line.args[0].text;
    // Maps the first word of a line to its handler. A new construct needs a method taking the
    // lexed line and an entry here.
    static const std::map<std::string, void (Compiler::*)(const Line&)> kConstructs = {
        {"pardef", &Compiler::PabDef},       {"par", &Compiler::Paragraph},
        {"ref", &Compiler::PabRef},          {"text", &Compiler::Text},
        {"style", &Compiler::Style},         {"popup", &Compiler::Popup},
        {"popuptext", &Compiler::PopupText}, {"descmarker", &Compiler::DescMarker},
        {"filehotspot", &Compiler::FileHotspot}, {"hotspot", &Compiler::Hotspot},
        {"end", &Compiler::HotspotEnd},      {"table", &Compiler::Table},
        {"cell", &Compiler::Cell},           {"tableend", &Compiler::TableEnd},
        {"field", &Compiler::Field},         {"fff91", &Compiler::SpecialText},
        {"record", &Compiler::Record},       {"tiff", &Compiler::Tiff},
        {"bitmap", &Compiler::Bitmap},       {"colortable", &Compiler::ColorTable},
        {"segment", &Compiler::Segment},     {"graphic", &Compiler::Graphic},
        {"raw", &Compiler::Raw},
    };
    auto it = kConstructs.find(what);
    if (it == kConstructs.end()) throw FixtureError("unknown construct " + what);
    (this->*it->second)(line);
  }

  Bytes End() {
    cvsBFDesc out{};
    std::uint32_t writer = writer_;
    // Cleared before the call, so that the destructor does not end the writer a second time when
    // Check throws.
    writer_ = 0;
    Check(cvsCDPutEnd(writer, &out), "ending the writer");
    Bytes bytes;
    // A body without data leaves bytes empty. Otherwise the bytes are copied while the handle is
    // locked, because the descriptor is freed before returning.
    if (out.data) {
      void* p = nullptr;
      cnMemHandleLock(&out.data, &p);
      bytes.assign(static_cast<std::uint8_t*>(p), static_cast<std::uint8_t*>(p) + out.size);
      cnMemHandleUnlock(&out.data);
    }
    cvsBuffFileDescFree(session_, &out);
    return bytes;
  }

 private:
  // A UTF-8 text in the charset of `to`, without terminator.
  Bytes Convert(std::uint32_t to, const std::string& utf8) {
    Bytes out;
    Check(cvsStrXlateCounted(to, utf8_, utf8.data(), static_cast<std::uint32_t>(utf8.size()), &out),
          "converting a text");
    return out;
  }
  // The terminator is as wide as the charset needs, so one zero byte is not assumed.
  Bytes Nul(std::uint32_t charset) {
    std::uint16_t size = 1;
    wpSTRSizeofNull(charset, &size);
    return Bytes(size, 0);
  }
  // A text in the rich-text charset followed by its terminator.
  Bytes RichTextZ(const std::string& utf8) {
    Bytes out = Convert(richText_, utf8);
    Bytes nul = Nul(richText_);
    out.insert(out.end(), nul.begin(), nul.end());
    return out;
  }
  // A text in the application charset followed by its terminator.
  std::string AppTextZ(const std::string& utf8) {
    Bytes out = Convert(app_, utf8);
    Bytes nul = Nul(app_);
    out.insert(out.end(), nul.begin(), nul.end());
    return std::string(out.begin(), out.end());
  }
  void Emit(const Bytes& bytes) {
    // An empty list writes nothing, so a bare "raw" line is accepted and adds no bytes.
    if (!bytes.empty()) Check(cvsCDPutData(writer_, bytes.data(), static_cast<std::uint32_t>(bytes.size())), "writing");
  }

  void PabDef(const Line& l) {
    RT_PABDEF def{};
    def.PABID = Narrow<WORD>(Required(l, "id"), "id");
    def.Justification = Narrow<WORD>(Opt(l, "just", 0), "just");
    def.LineSpacing = Narrow<WORD>(Opt(l, "spacing", 0), "spacing");
    def.SpacingBefore = Narrow<WORD>(Opt(l, "before", 0), "before");
    def.SpacingAfter = Narrow<WORD>(Opt(l, "after", 0), "after");
    def.LeftMargin = Narrow<WORD>(Opt(l, "left", 0), "left");
    def.RightMargin = Narrow<WORD>(Opt(l, "right", 0), "right");
    def.FirstLineLeftMargin = Narrow<WORD>(Opt(l, "first", 0), "first");
    if (auto it = l.options.find("tabs"); it != l.options.end()) {
      // Tested before the loop, which stores through the running count def.Tabs and has no bound
      // of its own.
      if (it->second.size() > RT_MAX_TABS) throw FixtureError("more than 20 tabs");
      for (const Token& t : it->second) def.Tab[def.Tabs++] = static_cast<SWORD>(Narrow<WORD>(Number(t.text), "tab"));
    }
    def.Flags = Narrow<BYTE>(Opt(l, "flags", 0), "flags");
    // The words add their bits to those of flags=, so both ways can be combined on one line.
    if (HasWord(l, "hide")) def.Flags |= RT_PAB_HIDDEN;
    if (HasWord(l, "hidealso")) def.Flags |= RT_PAB_HIDDEN_ALSO;
    Check(cvsCDPutPABDef(writer_, &def), "pardef");
  }

  void Paragraph(const Line&) { Check(cvsCDPutParagraph(writer_), "par"); }

  void PabRef(const Line& l) {
    if (l.args.size() != 2 || l.args[1].kind != Token::Word) throw FixtureError("ref takes one number");
    Check(cvsCDPutPABRef(writer_, Narrow<WORD>(Number(l.args[1].text), "id")), "ref");
  }

  void Text(const Line& l) {
    std::string text;
    const std::string& one = TextArg(l, 1);
    const std::uint32_t repeat = Opt(l, "repeat", 1);
    // Multiplied in 64 bits, since a large repeat could wrap a 32-bit product to a small number
    // and pass. Example: 4 bytes repeated 16384 times make 65536 and fail, 16383 times make 65532
    // and pass. The test also comes before the text is built.
    if (static_cast<std::uint64_t>(one.size()) * repeat > kMaxWordRecord) throw FixtureError("a text passes 65535 bytes");
    for (std::uint32_t n = repeat; n > 0; --n) text += one;
    const std::uint32_t font = Opt(l, "font", 0);
    Check(cvsCDPutText(writer_, &font, text.data(), static_cast<std::uint16_t>(text.size()), CSID_UTF8), "text");
  }

  void Style(const Line& l) {
    RT_STYLE_NAME style{};
    style.Header.Signature = static_cast<BYTE>(RTSIG_STYLE_NAME);
    style.Flags = Opt(l, "flags", 0);
    style.PABID = Narrow<WORD>(Required(l, "pardef"), "pardef");
    Bytes name = Convert(richText_, TextArg(l, 1));
    // The limit applies to the converted name, whose size may differ from that of the UTF-8 text.
    // The structure starts zeroed, so a shorter name is followed by zeros.
    if (name.size() > RT_STYLE_NAME_SIZE) throw FixtureError("a style name passes 36 bytes");
    std::memcpy(style.Name, name.data(), name.size());
    Emit(StoredRecord(ODS_RT_STYLE_NAME, &style, {}));
  }

  void EmitHotspot(WORD type, std::uint32_t flags, const Bytes& data) {
    RT_HOTSPOT_BEGIN begin{};
    begin.Header.Signature = RTSIG_HOTSPOT_BEGIN;
    begin.Type = type;
    begin.Flags = flags;
    // Counts the data alone; a pad byte that StoredRecord may add is not part of it.
    begin.DataLength = Narrow<WORD>(static_cast<std::uint32_t>(data.size()), "the hotspot data");
    Emit(StoredRecord(ODS_RT_HOTSPOT_BEGIN, &begin, data));
  }

  // The descriptor fields of a "|BPDesc|" marker from the options.
  Bytes DescFields(const Line& l) {
    std::string numbers[4];
    Check(cvsCDDescNumberTexts(Opt(l, "type", kDefaultDescType), Narrow<WORD>(Opt(l, "reserved", 0), "reserved"),
                               Narrow<WORD>(Opt(l, "charset", kDefaultDescCharset), "charset"),
                               Opt(l, "reserved2", 0), numbers),
          "the descriptor numbers");
    // The data is the marker, the four numbers as texts, then title, display, name and descr, each
    // with its terminator. A text that is not given still leaves its terminator, so the ones after
    // it keep their positions.
    Bytes data = RichTextZ("|BPDesc|");
    for (const std::string& n : numbers) {
      Bytes z = RichTextZ(n);
      data.insert(data.end(), z.begin(), z.end());
    }
    for (const char* name : {"title", "display", "name", "descr"}) {
      Bytes z = RichTextZ(TextOpt(l, name));
      data.insert(data.end(), z.begin(), z.end());
    }
    return data;
  }

  void Popup(const Line& l) {
    Bytes data = RichTextZ(TextArg(l, 1));
    Bytes second;
    // The word desc takes precedence over a second quoted text. With neither, the data holds the
    // popup text alone.
    if (HasWord(l, "desc")) second = DescFields(l);
    else if (l.args.size() > 2) second = RichTextZ(TextArg(l, 2));
    data.insert(data.end(), second.begin(), second.end());
    EmitHotspot(RT_HOTSPOT_POPUP, kPopupMarkerFlags, data);
  }

  void PopupText(const Line& l) {
    const std::string& text = TextArg(l, 1);
    const std::string& popup = TextArg(l, 2);
    const std::uint32_t font = Opt(l, "font", 0);
    Check(cvsCDPutPopupText(writer_, text.data(), Narrow<WORD>(static_cast<std::uint32_t>(text.size()), "text"),
                            CSID_UTF8, popup.data(), Narrow<WORD>(static_cast<std::uint32_t>(popup.size()), "popup"),
                            CSID_UTF8, &font),
          "popuptext");
  }

  // A new memory handle of an application-charset text, 0 for an empty one.
  std::uint32_t AppHandle(const std::string& utf8) {
    if (utf8.empty()) return 0;
    std::string z = AppTextZ(utf8);
    cMemHandle h = 0;
    // The size includes the terminator that AppTextZ added, so it is above zero here.
    if (cnMemHandleAlloc(static_cast<std::uint32_t>(z.size()), &h, 0) != 0) throw FixtureError("no memory");
    void* p = nullptr;
    cnMemHandleLock(&h, &p);
    std::memcpy(p, z.data(), z.size());
    cnMemHandleUnlock(&h);
    return h;
  }

  void DescMarker(const Line& l) {
    cvsBPDesc desc{};
    desc.type = Opt(l, "type", kDefaultDescType);
    desc.reserved1 = Narrow<WORD>(Opt(l, "reserved", 0), "reserved");
    desc.charset = Narrow<WORD>(Opt(l, "charset", kDefaultDescCharset), "charset");
    desc.reserved2 = Opt(l, "reserved2", 0);
    // The result is kept rather than checked at once, so that the handles are freed before Check
    // can throw.
    wpkCVSResult r = wpkCVSOK;
    try {
      desc.title = AppHandle(TextOpt(l, "title"));
      desc.displayName = AppHandle(TextOpt(l, "display"));
      desc.fileName = AppHandle(TextOpt(l, "name"));
      desc.description = AppHandle(TextOpt(l, "descr"));
      r = cvsCDPutDesc(writer_, &desc);
    } catch (...) {
      // An AppHandle call can fail after earlier ones succeeded. The descriptor started zeroed, so
      // it holds just the handles made so far.
      cvsBodyPartDescFree(&desc);
      throw;
    }
    cvsBodyPartDescFree(&desc);
    Check(r, "descmarker");
  }

  void FileHotspot(const Line& l) {
    // The line gives the file name first and the display name second, while the writer call below
    // takes them the other way round.
    std::string file = AppTextZ(TextArg(l, 1));
    std::string display = AppTextZ(TextArg(l, 2));
    const void* icon = nullptr;
    std::uint32_t iconSize = 0;
    Check(cvsResourceIconGet(session_, Opt(l, "icon", kDefaultFileIcon), &iconSize, &icon), "the file icon");
    // The icon's records follow its leading data-type word.
    if (iconSize < kDataTypeWordSize) throw FixtureError("the icon has no records");
    Check(cvsCDPutFileIcon(writer_, display.data(), file.data(), static_cast<const std::uint8_t*>(icon) + kDataTypeWordSize,
                           iconSize - kDataTypeWordSize),
          "filehotspot");
  }

  void Hotspot(const Line& l) {
    Bytes data;
    // The quoted texts come first and the datahex= bytes after them, whatever their order on the
    // line. Each text gets its terminator; datahex= bytes go in as they are, which allows data
    // that is not text.
    if (auto it = l.options.find("data"); it != l.options.end()) {
      for (const Token& t : it->second) {
        if (t.kind != Token::Text) throw FixtureError("data= takes quoted texts");
        Bytes z = RichTextZ(t.text);
        data.insert(data.end(), z.begin(), z.end());
      }
    }
    if (auto it = l.options.find("datahex"); it != l.options.end()) {
      Bytes raw = Hex(it->second.at(0).text);
      data.insert(data.end(), raw.begin(), raw.end());
    }
    EmitHotspot(Narrow<WORD>(Required(l, "type"), "type"), Opt(l, "flags", 0), data);
  }

  void HotspotEnd(const Line&) {
    RT_HOTSPOT_END end{};
    end.Header.Signature = static_cast<BYTE>(RTSIG_HOTSPOT_END);
    Emit(StoredRecord(ODS_RT_HOTSPOT_END, &end, {}));
  }

  void Table(const Line& l) {
    RT_TABLE_BEGIN t{};
    t.Header.Signature = static_cast<BYTE>(RTSIG_TABLE_BEGIN);
    t.LeftMargin = Narrow<WORD>(Opt(l, "left", 0), "left");
    t.HorizSpace = Narrow<WORD>(Opt(l, "hspace", 0), "hspace");
    t.VertSpace = Narrow<WORD>(Opt(l, "vspace", 0), "vspace");
    t.AltHorizSpace = Narrow<WORD>(Opt(l, "althspace", 0), "althspace");
    t.AltVertSpace = Narrow<WORD>(Opt(l, "altvspace", 0), "altvspace");
    t.Flags = Narrow<WORD>(Opt(l, "flags", 0), "flags");
    Emit(StoredRecord(ODS_RT_TABLE_BEGIN, &t, {}));
  }

  void Cell(const Line& l) {
    RT_TABLE_CELL c{};
    c.Header.Signature = static_cast<BYTE>(RTSIG_TABLE_CELL);
    c.Row = Narrow<BYTE>(Required(l, "row"), "row");
    c.Column = Narrow<BYTE>(Required(l, "col"), "col");
    c.LeftEdge = Narrow<WORD>(Opt(l, "left", 0), "left");
    c.RightEdge = Narrow<WORD>(Opt(l, "right", 0), "right");
    // prop= is a second name for the same field, used when width= is absent. It is evaluated first
    // in either case, so a malformed prop= fails even beside a good width=.
    c.Width = Narrow<WORD>(Opt(l, "width", Opt(l, "prop", 0)), "width");
    c.Borders = Narrow<BYTE>(Opt(l, "borders", 0), "borders");
    Emit(StoredRecord(ODS_RT_TABLE_CELL, &c, {}));
  }

  void TableEnd(const Line&) {
    RT_TABLE_END e{};
    e.Header.Signature = static_cast<BYTE>(RTSIG_TABLE_END);
    Emit(StoredRecord(ODS_RT_TABLE_END, &e, {}));
  }

  void Field(const Line& l) {
    // Starts behind the construct name and looks for the word choices; the items after it are the
    // list.
    std::size_t i = 1;
    while (i < l.args.size() && !(l.args[i].kind == Token::Word && l.args[i].text == "choices")) ++i;
    if (i == l.args.size()) throw FixtureError("field takes choices");
    std::vector<std::pair<std::string, bool>> choices;
    for (++i; i < l.args.size(); ++i) {
      const Token& t = l.args[i];
      // sel marks the choice just before it, so it cannot come first. Several choices may be
      // marked.
      if (t.kind == Token::Text) choices.push_back({t.text, false});
      else if (t.kind == Token::Word && t.text == "sel" && !choices.empty()) choices.back().second = true;
      else if (t.kind != Token::Comma) throw FixtureError("a choice is a quoted text, sel or a comma");
    }
    // Three parallel parts are gathered in one pass. For "Yes" sel, "No" the marks are "1" and
    // "0", the lengths 3 and 2, and the joined text "YesNo". No separator stands between the
    // texts, so the lengths alone tell where each one ends.
    Bytes marks, lengths, texts;
    std::string allTexts;
    for (const auto& [text, selected] : choices) {
      Bytes mark = Convert(richText_, selected ? "1" : "0");
      marks.insert(marks.end(), mark.begin(), mark.end());
      WORD units = Narrow<WORD>(static_cast<std::uint32_t>(UTF16Units(text)), "a choice");
      lengths.push_back(static_cast<std::uint8_t>(units));
      lengths.push_back(static_cast<std::uint8_t>(units >> 8));
      allTexts += text;
    }
    texts = Convert(richText_, allTexts);
    RT_FIELD f{};
    f.Header.Signature = RTSIG_FIELD;
    f.FontID = Opt(l, "font", 0);
    f.Choices = static_cast<WORD>(choices.size());
    f.Flags = Narrow<WORD>(Opt(l, "flags", 0), "flags");
    // The order in the record is marks, count, lengths, texts. The lengths and the count are two
    // bytes each, low byte first, so the example above has 02 00, then 03 00 02 00, between marks
    // and texts.
    Bytes tail = marks;
    WORD count = static_cast<WORD>(choices.size());
    tail.push_back(static_cast<std::uint8_t>(count));
    tail.push_back(static_cast<std::uint8_t>(count >> 8));
    tail.insert(tail.end(), lengths.begin(), lengths.end());
    tail.insert(tail.end(), texts.begin(), texts.end());
    Emit(StoredRecord(ODS_RT_FIELD, &f, tail));
  }

  void SpecialText(const Line& l) {
    RT_SPECIAL_TEXT s{};
    s.Header.Signature = RTSIG_SPECIAL_TEXT;
    Emit(StoredRecord(ODS_RT_SPECIAL_TEXT, &s, RichTextZ(TextArg(l, 1))));
  }

  void Record(const Line& l) {
    if (l.args.size() < 2 || l.args[1].kind != Token::Word) throw FixtureError("record takes a signature");
    // long is recognised only right after the signature, and the body bytes then start one
    // argument later. Anywhere else it would be read as hexadecimal and fail.
    const bool longHeader = l.args.size() > 2 && l.args[2].kind == Token::Word && l.args[2].text == "long";
    Emit(AnyRecord(Number(l.args[1].text), longHeader, HexArgs(l, longHeader ? 3 : 2)));
  }

  void Tiff(const Line& l) {
    RT_TIFF_IMAGE t{};
    t.Header.Signature = RTSIG_TIFF_IMAGE;
    Emit(StoredRecord(ODS_RT_TIFF_IMAGE, &t, HexArgs(l, 1)));
  }

  void Bitmap(const Line& l) {
    RT_BITMAP_HEADER b{};
    b.Header.Signature = RTSIG_BITMAP_HEADER;
    // The size has no sensible default and must be given, while one bit and one sample per pixel
    // are assumed.
    b.Width = Narrow<WORD>(Required(l, "width"), "width");
    b.Height = Narrow<WORD>(Required(l, "height"), "height");
    b.BitsPerPixel = Narrow<WORD>(Opt(l, "bpp", 1), "bpp");
    b.SamplesPerPixel = Narrow<WORD>(Opt(l, "samples", 1), "samples");
    b.ColorEntries = Narrow<WORD>(Opt(l, "colors", 0), "colors");
    b.PatternEntries = Narrow<WORD>(Opt(l, "patterns", 0), "patterns");
    Emit(StoredRecord(ODS_RT_BITMAP_HEADER, &b, {}));
  }

  void ColorTable(const Line& l) {
    RT_COLOR_TABLE c{};
    c.Header.Signature = RTSIG_COLOR_TABLE;
    Emit(StoredRecord(ODS_RT_COLOR_TABLE, &c, HexArgs(l, 1)));
  }

  void Segment(const Line& l) {
    Bytes data = HexArgs(l, 1);
    RT_BITMAP_SEGMENT s{};
    s.Header.Signature = RTSIG_BITMAP_SEGMENT;
    s.Lines = Narrow<WORD>(Required(l, "lines"), "lines");
    // Derived from the bytes on the line, so the count and the data cannot disagree.
    s.DataSize = Narrow<WORD>(static_cast<std::uint32_t>(data.size()), "the segment");
    Emit(StoredRecord(ODS_RT_BITMAP_SEGMENT, &s, data));
  }

  void Graphic(const Line& l) {
    RT_GRAPHIC g{};
    g.Header.Signature = RTSIG_GRAPHIC;
    Emit(StoredRecord(ODS_RT_GRAPHIC, &g, HexArgs(l, 1)));
  }

  // Adds no header, length or pad byte, which makes malformed or truncated records possible. The
  // line itself must supply an even count where one is needed.
  void Raw(const Line& l) { Emit(HexArgs(l, 1)); }

  std::uint32_t session_;
  std::uint32_t writer_ = 0;
  std::uint32_t utf8_ = 0, richText_ = 0, app_ = 0;
};

}  // namespace

// The returned descriptor points into the member file, so it is usable only while this body lives
// and file is unchanged. A failed open, short write or failed close gives a null data pointer
// instead.
BFDesc RTFixtureBody::FileDesc(const std::string& path) {
  file = path;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  bool written = f && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  if (f && std::fclose(f) != 0) written = false;
  // The size counts the path's terminator.
  return BFDesc{kBFDescFile, static_cast<std::uint32_t>(file.size() + 1), written ? file.data() : nullptr};
}

bool RTFixtureCompile(std::uint32_t session, std::string_view source, RTFixtureBody* body, std::string* error) {
  if (!body || !error) return false;
  error->clear();
  // Declared outside the try block, so it outlives the handler and releases its handles on every
  // way out.
  Compiler compiler(session);
  std::size_t lineNumber = 0;
  try {
    compiler.Begin();
    while (!source.empty()) {
      // Counts blank and comment lines too, so the number in a message matches the line in the
      // source.
      ++lineNumber;
      std::size_t eol = source.find('\n');
      std::string_view text = source.substr(0, eol);
      source.remove_prefix(eol == std::string_view::npos ? source.size() : eol + 1);
      std::size_t first = text.find_first_not_of(" \t\r");
      // '#' starts a comment only as the first character that is not a blank; later in a line it
      // is an ordinary character.
      if (first == std::string_view::npos || text[first] == '#') continue;
      compiler.Compile(Lex(text));
    }
    // Zero means no line is to blame, so a failure in End, like one in Begin, is reported without
    // a line number. body->bytes is assigned only when everything has succeeded.
    lineNumber = 0;
    body->bytes = compiler.End();
  } catch (const std::exception& e) {  // a FixtureError, or no memory
    *error = lineNumber ? "line " + std::to_string(lineNumber) + ": " + e.what() : e.what();
    return false;
  }
  return true;
}
