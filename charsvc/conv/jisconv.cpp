// Byte converters between ISO-2022-JP, EUC-JP and Shift-JIS (see jisconv.h).
#include "jisconv.h"

#include "convout.h"

namespace {

// Converts between ISO-2022-JP, EUC-JP and Shift-JIS, with JIS X 0208 codes as the common middle
// form and no tables beyond the one for katakana. The two decoders towards Shift-JIS are state
// machines with fast paths for long runs; the two encoders from it remember a lead byte until its
// trail comes. All four write through a CappedOut, which goes on counting when the target is full,
// so a too small target still yields the size needed. Conversion state lives in local variables,
// so nothing carries over between calls.
constexpr std::uint8_t kEsc = 0x1B;
constexpr std::uint8_t kSS2 = 0x8E;
constexpr std::uint8_t kSS3 = 0x8F;
// As a source length it means that the text runs to its zero byte; with another length the
// decoders stop at whichever comes first.
constexpr std::uint32_t kToTerminator = 0xFFFFFFFFu;
// The full-width question mark, written for what JIS X 0208 cannot carry.
constexpr std::uint8_t kJisQuestion1 = 0x21, kJisQuestion2 = 0x29;
// The same character as the JIS pair above: JisToSjis turns 0x21 0x29 into 0x81 0x48.
constexpr std::uint8_t kSjisQuestion1 = 0x81, kSjisQuestion2 = 0x48;

// ---- ISO-2022-JP decoding: byte classes, states and actions -------------

enum JisClass { kJcEsc, kJcControl, kJcIntermediate, kJcGraphic, kJcDel, kJcC1, kJcHigh };
// The order gives the rows of StateMatrix. The mode argument of Iso2022jp2SjisExt is used as a
// start state, so the numbers matter to callers too.
enum JisState { kJsAscii, kJsFirst, kJsSecond, kJsEsc, kJsIntermediate, kJsKana };

// Each test relies on the ones before it, ESC being taken out before the other control bytes. The
// space, 0x20, falls in the intermediate class.
JisClass ClassTabJis(std::uint8_t b) {
  if (b == kEsc) return kJcEsc;
  if (b < 0x20) return kJcControl;
  if (b < 0x30) return kJcIntermediate;
  if (b < 0x7F) return kJcGraphic;
  if (b == 0x7F) return kJcDel;
  if (b < 0xA0) return kJcC1;
  return kJcHigh;
}

// Action by state (rows) and class (columns).
constexpr std::uint8_t StateMatrix[6][7] = {
    {0, 1, 1, 1, 2, 2, 3},     // ASCII
    {0, 1, 4, 4, 2, 2, 3},     // two-byte, first byte expected
    {5, 1, 6, 6, 2, 2, 3},     // two-byte, second byte expected
    {7, 1, 8, 9, 2, 2, 10},    // after ESC
    {11, 1, 12, 13, 2, 2, 10}, // after ESC and intermediate
    {0, 1, 14, 14, 2, 2, 3},   // half-width katakana
};

// Shift-JIS pair of the JIS X 0208 code (j1, j2).
void JisToSjis(std::uint8_t j1, std::uint8_t j2, std::uint8_t out[2]) {
  // Two JIS rows share one lead byte, hence the halving. From row 0x5F on the larger offset skips
  // the katakana bytes: 0x5F gives 0x30 + 0xB0 = 0xE0.
  out[0] = static_cast<std::uint8_t>(((j1 + 1) >> 1) + (j1 < 0x5F ? 0x70 : 0xB0));
  // Even rows take the upper trail bytes from 0x9F on, odd rows the lower ones, where the offset
  // grows at 0x60 to step over 0x7F. So 0x30 0x21 becomes 0x88 0x9F.
  out[1] = static_cast<std::uint8_t>(j2 + ((j1 & 1) == 0 ? 0x7E : (j2 < 0x60 ? 0x1F : 0x20)));
}

// JIS X 0208 code of the Shift-JIS pair (s1, s2).
void SjisToJis(std::uint8_t s1, std::uint8_t s2, std::uint8_t out[2]) {
  // A trail below 0x9F means the odd row of the two that share the lead: 0x88 0x9F gives 0x18 * 2
  // = 0x30, while 0x88 0x40 gives 0x2F.
  out[0] = static_cast<std::uint8_t>((s1 - (s1 < 0xA0 ? 0x70 : 0xB0)) * 2 - (s2 < 0x9F ? 1 : 0));
  out[1] = static_cast<std::uint8_t>(s2 - (s2 < 0x80 ? 0x1F : (s2 < 0x9F ? 0x20 : 0x7E)));
}

// ---- Shift-JIS bytes ----------------------------------------------------

enum SjisClass { kScControl, kScSingle, kScKana, kScLead, kScUserLead };

// Classes a byte by itself, so trail bytes get a class as well; the encoders look at a waiting
// lead before they use it. 0xA0 counts as katakana here though KanaTab has no entry for it.
SjisClass ClassTabSjis(std::uint8_t b) {
  if (b < 0x20 || b == 0x7F || b >= 0xFD) return kScControl;
  if (b < 0x7F || b == 0x80) return kScSingle;
  if (b >= 0xA0 && b <= 0xDF) return kScKana;
  if (b <= 0xEF) return kScLead;  // 0x81-0x9F, 0xE0-0xEF
  return kScUserLead;
}

// A trail byte that completes a Shift-JIS pair carried by JIS X 0208.  Lead
// bytes 0xF0-0xFC (the user-defined area and beyond) give first bytes
// outside JIS X 0208 and are refused as well.
bool SjisPairInJis(std::uint8_t lead, std::uint8_t trail) {
  if (lead >= 0xF0) return false;
  // 0x7F is not a trail byte. On a refusal the callers write the full-width question mark they
  // have preset.
  return (trail >= 0x40 && trail <= 0x7E) || (trail >= 0x80 && trail <= 0xFC);
}

// Full-width JIS X 0208 forms of the half-width katakana 0xA1-0xDF.
struct KanaEntry {
  std::uint8_t flags;  // 1 takes the voicing mark 0xDE, 2 the semi-voicing mark 0xDF
  std::uint8_t first, second;
};
// Indexed by the byte less 0xA1. A marked form follows its plain form in JIS, so a mark adds 1 or
// 2 to the second byte: 0xCA is 0x254F, with the voicing mark 0x2550, with the semi-voicing mark
// 0x2551.
constexpr KanaEntry KanaTab[63] = {
    {0, 0x21, 0x23}, {0, 0x21, 0x56}, {0, 0x21, 0x57}, {0, 0x21, 0x22}, {0, 0x21, 0x26},  // A1-A5
    {0, 0x25, 0x72}, {0, 0x25, 0x21}, {0, 0x25, 0x23}, {0, 0x25, 0x25}, {0, 0x25, 0x27},  // A6-AA
    {0, 0x25, 0x29}, {0, 0x25, 0x63}, {0, 0x25, 0x65}, {0, 0x25, 0x67}, {0, 0x25, 0x43},  // AB-AF
    {0, 0x21, 0x3C}, {0, 0x25, 0x22}, {0, 0x25, 0x24}, {1, 0x25, 0x26}, {0, 0x25, 0x28},  // B0-B4
    {0, 0x25, 0x2A}, {1, 0x25, 0x2B}, {1, 0x25, 0x2D}, {1, 0x25, 0x2F}, {1, 0x25, 0x31},  // B5-B9
    {1, 0x25, 0x33}, {1, 0x25, 0x35}, {1, 0x25, 0x37}, {1, 0x25, 0x39}, {1, 0x25, 0x3B},  // BA-BE
    {1, 0x25, 0x3D}, {1, 0x25, 0x3F}, {1, 0x25, 0x41}, {1, 0x25, 0x44}, {1, 0x25, 0x46},  // BF-C3
    {1, 0x25, 0x48}, {0, 0x25, 0x4A}, {0, 0x25, 0x4B}, {0, 0x25, 0x4C}, {0, 0x25, 0x4D},  // C4-C8
    {0, 0x25, 0x4E}, {3, 0x25, 0x4F}, {3, 0x25, 0x52}, {3, 0x25, 0x55}, {3, 0x25, 0x58},  // C9-CD
    {3, 0x25, 0x5B}, {0, 0x25, 0x5E}, {0, 0x25, 0x5F}, {0, 0x25, 0x60}, {0, 0x25, 0x61},  // CE-D2
    {0, 0x25, 0x62}, {0, 0x25, 0x64}, {0, 0x25, 0x66}, {0, 0x25, 0x68}, {0, 0x25, 0x69},  // D3-D7
    {0, 0x25, 0x6A}, {0, 0x25, 0x6B}, {0, 0x25, 0x6C}, {0, 0x25, 0x6D}, {0, 0x25, 0x6F},  // D8-DC
    {0, 0x25, 0x73}, {0, 0x21, 0x2B}, {0, 0x21, 0x2C},                                    // DD-DF
};
constexpr std::uint8_t kVoicingMark = 0xDE;
constexpr std::uint8_t kSemiVoicingMark = 0xDF;
constexpr std::uint8_t kKanaU = 0xB3;  // U with the voicing mark is 0x2574

// ---- EUC-JP bytes -------------------------------------------------------

enum EucClass { kEcOther = 0, kEcAscii = 5, kEcHigh = 6 };
// Control bytes and the two shift bytes all fall in the other class. 0xA0 counts as high although
// a JIS X 0208 pair starts at 0xA1, so the decoder checks the exact range again.
EucClass ClassTabEuc(std::uint8_t b) {
  if (b >= 0x20 && b <= 0x7E) return kEcAscii;
  if (b >= 0xA0 && b <= 0xFE) return kEcHigh;
  return kEcOther;
}

}  // namespace

// Decodes by looking up an action for the state and the byte's class. The state says what is
// expected next; shiftState keeps the set last designated, to which decoding returns after an
// escape sequence. A mode out of range is replaced by the ISO-2022-JP one.
wpkSTRStatus Iso2022jp2SjisExt(const std::uint8_t* source, std::uint8_t* target, std::uint32_t room,
                               std::uint32_t sourceLength, wptSTRDetailStructTag* detail, std::int32_t mode) {
  if (mode < 0 || mode > 4) mode = kJisModeIso2022jp;
  const bool counted = sourceLength != kToTerminator;
  CappedOut out(target, room);
  int state = mode;
  int shiftState = mode;
  std::uint8_t first = 0;         // kept first byte of a pair
  std::uint8_t intermediate = 0;  // kept intermediate of an escape sequence
  // Where the last ESC stood in the source and how much output there was before it, so that an
  // unfinished part can be taken back at the end.
  std::size_t escSource = 0, escOutput = 0;  // positions of the last ESC
  std::size_t i = 0;
  for (; !counted || i < sourceLength; ++i) {
    // The two runs most text is: bytes that ASCII passes as they are, and
    // pairs of a two-byte set, each taken without the state machine.
    if (state == kJsAscii) {
      std::size_t run = 0;
      // The length is tested before the byte is read, and zero, 0x7F and ESC are left to the code
      // below.
      for (std::uint8_t c; (!counted || i + run < sourceLength) && (c = source[i + run]) != 0 && c < 0x7F && c != kEsc;)
        ++run;
      if (run > 0) {
        out.PutEach(source + i, run);
        // One less than the run, because the loop's own step adds the last one.
        i += run - 1;
        continue;
      }
    } else if (state == kJsFirst) {
      std::size_t pairs = 0;
      auto inSet = [](std::uint8_t c) { return c >= 0x20 && c <= 0x7E; };
      // Both bytes of a pair must lie within the length, so a half pair at the end goes to the
      // state machine, which keeps it as pending. A zero first byte stops the test before the
      // second is read.
      for (const std::uint8_t* p = source + i;
           (!counted || i + 2 * pairs + 1 < sourceLength) && inSet(p[0]) && inSet(p[1]); p += 2, ++pairs) {
        std::uint8_t pair[2];
        JisToSjis(p[0], p[1], pair);
        out.Put(pair, 2);
      }
      if (pairs > 0) {
        i += 2 * pairs - 1;
        continue;
      }
    }
    std::uint8_t b = source[i];
    if (b == 0) break;
    bool again = true;
    // Runs a second time only for action 10, which clears the high bit; the byte is then below
    // 0x80 and cannot come back to that action.
    while (again) {
      again = false;
      switch (StateMatrix[state][ClassTabJis(b)]) {
        case 0:
          escSource = i;
          escOutput = out.needed;
          state = kJsEsc;
          break;
        case 1:
        case 3:
          // The state stays as it is, so a control byte inside a pair is written at once while the
          // first byte keeps waiting.
          out.Put({b});
          break;
        case 2:
          out.Put({0x7F});
          break;
        case 4:
          first = b;
          state = kJsSecond;
          break;
        case 5:
          // ESC inside a pair: the waiting byte is written alone. The output position is taken
          // after it, so a later cut keeps that byte.
          out.Put({first});
          escSource = i;
          escOutput = out.needed;
          state = kJsEsc;
          break;
        case 6: {
          std::uint8_t pair[2];
          JisToSjis(first, b, pair);
          out.Put(pair, 2);
          state = kJsFirst;
          break;
        }
        case 7:
          // A second ESC right after the first: the earlier one becomes plain output and the new
          // one starts a sequence.
          out.Put({kEsc});
          escSource = i;
          escOutput = out.needed;
          break;
        case 8:
          intermediate = b;
          state = kJsIntermediate;
          break;
        case 9:
          // ESC with a final byte and no intermediate is swallowed, and the designated set stays.
          state = shiftState;
          break;
        case 10:
          // Inside an escape sequence a byte from 0xA0 up is read without its high bit: 0xC2 after
          // ESC ( acts as B.
          b &= 0x7F;
          again = true;
          break;
        case 11:
          out.Put({kEsc, intermediate});
          escSource = i;
          escOutput = out.needed;
          state = kJsEsc;
          break;
        case 12:
          intermediate = b;
          // Only the last intermediate counts, so ESC $ ( B has the effect of ESC ( B.
          break;
        case 13:
          // An unknown designation is dropped without output and leaves shiftState unchanged.
          if (intermediate == '(' && (b == 'B' || b == 'J')) shiftState = kJsAscii;
          else if (intermediate == '(' && b == 'I') shiftState = kJsKana;
          else if (intermediate == '$' && (b == 0x40 || b == 'B')) shiftState = kJsFirst;
          state = shiftState;
          break;
        case 14:
          // The seven-bit katakana code gets its high bit back: 0x31 becomes 0xB1.
          out.Put({static_cast<std::uint8_t>(b | 0x80)});
          break;
      }
    }
  }
  std::size_t consumed = i;
  // Applies only when the given length is used up, not when a zero byte ended the text. The caller
  // may then hold the rest of the text and can go on from the consumed position.
  if (counted && i == sourceLength) {
    if (mode == kJisModeRawJis) {
      if (state == kJsSecond) consumed = sourceLength - 1;  // the pending first byte
    } else if (state != kJsAscii) {
      // The next call starts in its mode's state, so it must see the escape sequence again. For a,
      // ESC $ B, 0x30 0x21 with length 6, one byte counts as consumed and the output is cut back
      // to the a.
      consumed = escSource;  // start again at the last escape sequence
      out.CutAt(escOutput);
    }
  }
  if (detail != nullptr) detail->sourceBytes = static_cast<std::uint32_t>(consumed);
  return out.Finish();
}

wpkSTRStatus Iso2022jp2Sjis(const std::uint8_t* source, std::uint8_t* target, std::uint32_t room,
                            std::uint32_t sourceLength, wptSTRDetailStructTag* detail) {
  return Iso2022jp2SjisExt(source, target, room, sourceLength, detail, kJisModeIso2022jp);
}

// Writes escape sequences only where the set changes, tracked in jisActive. In raw mode jisActive
// starts true and no escape is written; bytes without a JIS X 0208 form become question marks or
// are dropped.
wpkSTRStatus Sjis2Iso2022jpExt(const std::uint8_t* source, std::uint8_t* target, std::uint32_t room,
                               wptSTRDetailStructTag* detail, std::int32_t mode) {
  const bool rawJis = mode == kJisModeRawJis;
  CappedOut out(target, room);
  bool jisActive = rawJis;
  std::uint8_t lead = 0;  // a lead byte waiting for its trail
  // Voicing marks folded into the katakana before them; each makes two source characters into one.
  std::uint32_t merged = 0;
  auto toJis = [&]() {
    if (!jisActive) {
      out.Put({kEsc, '$', 'B'});
      jisActive = true;
    }
  };
  for (std::size_t i = 0; source[i] != 0; ++i) {
    const std::uint8_t b = source[i];
    const SjisClass cls = ClassTabSjis(b);
    if (cls == kScControl) {
      if (rawJis) {
        // The test keeps the loop from stepping over the terminator.
        if (source[i + 1] != 0) ++i;  // dropped with the byte after it
      } else {
        // Back to ASCII before any control byte, so that a line does not end in the two-byte set.
        if (jisActive) {
          out.Put({kEsc, '(', 'B'});
          jisActive = false;
        }
        out.Put({b});
      }
      continue;
    }
    if (lead != 0) {
      toJis();
      // Preset to the question mark and overwritten only when the pair exists in JIS X 0208, so a
      // bad pair still gives one character.
      std::uint8_t pair[2] = {kJisQuestion1, kJisQuestion2};
      if (SjisPairInJis(lead, b)) SjisToJis(lead, b, pair);
      out.Put(pair, 2);
      lead = 0;
      continue;
    }
    switch (cls) {
      case kScSingle:
        if (rawJis) {
          out.Put({kJisQuestion1, kJisQuestion2});
        } else {
          if (jisActive) {
            out.Put({kEsc, '(', 'B'});
            jisActive = false;
          }
          out.Put({b});
        }
        break;
      case kScKana: {
        toJis();
        if (b < 0xA1) {  // 0xA0 is no katakana
          out.Put({kJisQuestion1, kJisQuestion2});
          break;
        }
        const KanaEntry& k = KanaTab[b - 0xA1];
        std::uint8_t second = k.second;
        std::uint8_t firstByte = k.first;
        // The current byte is not zero, so this reads the terminator at the furthest.
        const std::uint8_t next = source[i + 1];
        // The mark is taken only by a letter whose flag allows it: 0xB6 0xDE gives 0x252C instead
        // of 0x252B. Otherwise the mark is converted as a character of its own in the next round.
        if (next == kVoicingMark && (k.flags & 1) != 0) {
          if (b == kKanaU) second = 0x74;
          else second = static_cast<std::uint8_t>(second + 1);
          ++i;
          ++merged;
        } else if (next == kSemiVoicingMark && (k.flags & 2) != 0) {
          second = static_cast<std::uint8_t>(second + 2);
          ++i;
          ++merged;
        }
        out.Put({firstByte, second});
        break;
      }
      case kScLead:
      case kScUserLead:
        lead = b;
        break;
      case kScControl:
        break;
    }
  }
  if (jisActive && !rawJis) out.Put({kEsc, '(', 'B'});
  if (detail != nullptr) {
    detail->outputBytes = static_cast<std::uint32_t>(out.needed);
    // The caller's character count was made before the marks were folded. It is lowered by them
    // and held at 0, since an unsigned difference would wrap.
    detail->translatedChars = detail->translatedChars > merged ? detail->translatedChars - merged : 0;
  }
  return out.Finish();
}

wpkSTRStatus Sjis2Iso2022jp(const std::uint8_t* source, std::uint8_t* target, std::uint32_t room,
                            wptSTRDetailStructTag* detail) {
  return Sjis2Iso2022jpExt(source, target, room, detail, kJisModeIso2022jp);
}

// Decodes with two pieces of state: a pending first byte, and a shift byte still waiting for its
// character. Bytes that form no valid pair are written with the high bit cleared or replaced, not
// reported as errors.
wpkSTRStatus Euc2Sjis(const std::uint8_t* source, std::uint8_t* target, std::uint32_t room,
                      std::uint32_t sourceLength, wptSTRDetailStructTag* detail) {
  enum { kNoShift, kShift2, kShift3 } shift = kNoShift;
  const bool counted = sourceLength != kToTerminator;
  CappedOut out(target, room);
  std::uint8_t first = 0;  // pending first byte, 0 for none
  std::size_t i = 0;
  bool terminated = false;
  for (; !counted || i < sourceLength; ++i) {
    // The fast paths hold only with nothing pending; otherwise the byte may complete an earlier
    // one.
    if (first == 0 && shift == kNoShift) {
      // The two runs most text is: bytes below 0x80, written as they are,
      // and pairs of JIS X 0208, each taken without the state machine.
      std::size_t run = 0;
      for (std::uint8_t c; (!counted || i + run < sourceLength) && (c = source[i + run]) != 0 && c < 0x80;) ++run;
      if (run > 0) {
        out.PutEach(source + i, run);
        i += run - 1;
        continue;
      }
      std::size_t pairs = 0;
      auto inSet = [](std::uint8_t c) { return c >= 0xA1 && c <= 0xFE; };
      for (const std::uint8_t* p = source + i;
           (!counted || i + 2 * pairs + 1 < sourceLength) && inSet(p[0]) && inSet(p[1]); p += 2, ++pairs) {
        std::uint8_t pair[2];
        // EUC is JIS with the high bits set: 0xB0 0xA1 is JIS 0x30 0x21 and becomes 0x88 0x9F.
        JisToSjis(p[0] & 0x7F, p[1] & 0x7F, pair);
        out.Put(pair, 2);
      }
      if (pairs > 0) {
        i += 2 * pairs - 1;
        continue;
      }
    }
    const std::uint8_t b = source[i];
    if (b == 0) {
      terminated = true;
      break;
    }
    const EucClass cls = ClassTabEuc(b);
    if (cls != kEcOther) {
      if (first != 0) {
        if (shift == kShift3) {  // a JIS X 0212 character: not in Shift-JIS
          out.Put({kSjisQuestion1, kSjisQuestion2});
        } else if (first >= 0xA1 && first <= 0xFE && b >= 0xA1 && b <= 0xFE) {
          std::uint8_t pair[2];
          JisToSjis(first & 0x7F, b & 0x7F, pair);
          out.Put(pair, 2);
        } else {
          // One of the two bytes lies outside 0xA1-0xFE, so they are written as two separate
          // seven-bit characters.
          out.Put({static_cast<std::uint8_t>(first & 0x7F), static_cast<std::uint8_t>(b & 0x7F)});
        }
        first = 0;
        shift = kNoShift;
      } else if (shift == kShift2) {
        const std::uint8_t kana = b | 0x80;
        // Shift-JIS has half-width katakana only up to 0xDF. The shift is answered with a question
        // mark and the byte is kept as the first of a possible pair.
        if (kana > 0xDF) {
          out.Put({'?'});
          first = b;
        } else {
          out.Put({kana});
        }
        shift = kNoShift;
      } else if (shift == kShift3 || cls == kEcHigh) {
        // After the three-byte shift any printable byte is kept, since two must follow; without a
        // shift only a high byte can open a pair.
        first = b;
      } else {
        out.Put({b});
      }
      continue;
    }
    if (b == kSS2 || b == kSS3) {
      // A new shift byte cuts off what was waiting: an unfinished shift leaves a question mark, a
      // pending byte its seven-bit form.
      if (shift != kNoShift) out.Put({'?'});
      if (first != 0 && (shift == kNoShift || shift == kShift3)) out.Put({static_cast<std::uint8_t>(first & 0x7F)});
      first = 0;
      shift = b == kSS2 ? kShift2 : kShift3;
      continue;
    }
    // Neither the pending byte nor the shift is touched, so a control byte inside a character does
    // not break it.
    out.Put({b < 0x80 ? b : static_cast<std::uint8_t>(0x7F)});
  }
  // A zero byte that ended the text counts as consumed, unlike in Iso2022jp2SjisExt.
  if (detail != nullptr) detail->sourceBytes = static_cast<std::uint32_t>(i + (terminated ? 1 : 0));
  return out.Finish();
}

wpkSTRStatus Sjis2Euc(const std::uint8_t* source, std::uint8_t* target, std::uint32_t room,
                      wptSTRDetailStructTag* detail) {
  CappedOut out(target, room);
  std::uint8_t lead = 0;
  for (std::size_t i = 0; source[i] != 0; ++i) {
    const std::uint8_t b = source[i];
    const SjisClass cls = ClassTabSjis(b);
    if (cls == kScControl) {  // copied; a waiting lead byte keeps waiting
      out.Put({b});
      continue;
    }
    if (lead != 0) {
      std::uint8_t pair[2] = {kJisQuestion1, kJisQuestion2};
      if (SjisPairInJis(lead, b)) SjisToJis(lead, b, pair);
      // Setting both high bits makes EUC of the JIS pair: Shift-JIS 0x88 0x9F is JIS 0x30 0x21 and
      // becomes 0xB0 0xA1. A refused pair gives 0xA1 0xA9.
      out.Put({static_cast<std::uint8_t>(pair[0] | 0x80), static_cast<std::uint8_t>(pair[1] | 0x80)});
      lead = 0;
      continue;
    }
    switch (cls) {
      case kScSingle:
        out.Put({b});
        break;
      case kScKana:
        // Half-width katakana keep their byte value and take the shift byte in front, two bytes
        // for one; marks are not folded here.
        out.Put({kSS2, b});
        break;
      case kScLead:
      case kScUserLead:
        lead = b;
        break;
      case kScControl:
        break;
    }
  }
  // Holds the full size even when the target was too small.
  if (detail != nullptr) detail->outputBytes = static_cast<std::uint32_t>(out.needed);
  return out.Finish();
}
