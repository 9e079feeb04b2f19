// Fuzz target: rich-text bodies built from arbitrary bytes and rendered
// into body-part lists by a session of the library (fuzz_session.h).  The
// bytes choose the render flags, the colour support, the text length
// limit and the margins, then a sequence of constructs of the rich-text
// fixture language (paragraphs, definitions, texts, markers, hotspots,
// tables, fields, images, special records and raw damaged bytes), so that
// most inputs reach the renderer as well-formed records.  Rendering must
// end with a list or an error, never crash or hang, and a list must be
// freed cleanly.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz_session.h"
#include "rtfixture.h"
#include "wpcvs.h"

namespace {


// Reads the input byte by byte; 0 once it is used up.
struct Input {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at = 0;
  bool More() const { return at < size; }
  unsigned Byte() { return at < size ? data[at++] : 0; }
  unsigned Word() { return Byte() | Byte() << 8; }
};

constexpr std::uint32_t kFlagSets[] = {0x000, 0x080, 0x001, 0x100, 0x181, 0x081};
constexpr std::uint32_t kTextLimits[] = {0, 0, 40, 200};
constexpr std::uint16_t kMarginSets[][6] = {
    {2, 2, 75, 80, 1440, 1440}, {0, 0, 75, 75, 1440, 1440}, {0, 0, 1, 1, 0, 0},
    {10, 10, 5, 5, 1440, 1440}, {0, 0, 0, 0, 0, 0},         {3, 0, 20, 30, 720, 2880},
};
const char* const kStyleNames[] = {"||FileItem", "|BPDesc|", "||FaxItem", "||TextItem", "||GraphicItem", "Body"};
const char* const kPieces[] = {"a", " ", "word", "\\t", "^", "<", "  ", "x|y", "\\u4E00", "Attached File:",
                               "New Fax Item:", "|BPDesc|", "----------", "\\x00", "longerwordthanmost"};

// A short text of pieces chosen by the input.
std::string Text(Input& in) {
  std::string t;
  for (unsigned n = in.Byte() % 8; n > 0; --n) t += kPieces[in.Byte() % std::size(kPieces)];
  return "\"" + t + "\"";
}

std::string Num(unsigned v) { return std::to_string(v); }

// One construct of the fixture language.
std::string Construct(Input& in) {
  switch (in.Byte() % 24) {
    case 0:
    case 1: return "par";
    case 2:
      return "pardef id=" + Num(in.Byte() % 8) + " just=" + Num(in.Byte() % 6) + " spacing=" + Num(in.Byte() % 3) +
             " before=" + Num(in.Byte() % 3) + " after=" + Num(in.Byte() % 3) + " left=" + Num(in.Word()) +
             " first=" + Num(in.Word()) + " tabs=" + Num(in.Word() % 8000) + "," + Num(in.Word() % 8000) +
             ((in.Byte() & 1) ? " hide" : "");
    case 3: return "ref " + Num(in.Byte() % 8);
    case 4:
    case 5:
    case 6: return "text " + Text(in) + " font=" + Num(in.Word() << 8 | in.Byte());
    case 7: return std::string("style \"") + kStyleNames[in.Byte() % std::size(kStyleNames)] + "\" pardef=" +
                   Num(in.Byte() % 8);
    case 8: return "popup \"v\" desc type=" + Num(in.Byte() % 32) + " display=\"d.txt\" name=\"n.txt\"";
    case 9: return "end";
    case 10: return "filehotspot \"f.txt\" \"shown\"";
    case 11: return "hotspot type=" + Num(in.Byte() % 6) + " data=" + Text(in) + "," + Text(in);
    case 12:
      return "table left=" + Num(in.Word() % 4000) + " hspace=" + Num(in.Word() % 600) + " vspace=" +
             Num(in.Word() % 600) + " flags=" + Num(in.Byte() % 4);
    case 13:
      return "cell row=" + Num(in.Byte() % 3) + " col=" + Num(in.Byte() % 3) + " left=" + Num(in.Word() % 12000) +
             " right=" + Num(in.Word() % 12000) + " width=" + Num(in.Word() % 30000) + " borders=" +
             Num(in.Byte());
    case 14: return "tableend";
    case 15: return "field flags=" + Num(in.Byte() % 2) + " choices " + Text(in) + " sel, " + Text(in);
    case 16: return "fff91 " + Text(in);
    case 17: return "tiff 49492A00";
    case 18: return "graphic 0102";
    case 19: return "bitmap width=" + Num(in.Byte() % 9) + " height=" + Num(in.Byte() % 5);
    case 20: {
      static const char* const kSpecial[] = {"0xB7", "0xB9", "0x8C", "0xFF92", "0xAA"};
      return std::string("record ") + kSpecial[in.Byte() % std::size(kSpecial)];
    }
    case 21: return "descmarker type=" + Num(in.Byte() % 32) + " name=\"m.txt\"";
    default: {
      // Raw bytes: records the fixture cannot express, damaged ones.
      std::string hex = "raw ";
      char pair[3];
      for (unsigned n = 2 + in.Byte() % 12; n > 0; --n) {
        std::snprintf(pair, sizeof pair, "%02X", in.Byte());
        hex += pair;
      }
      return hex;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::uint32_t session = FuzzSession();
  if (session == 0) std::abort();  // no session: the run proves nothing
  Input in{data, size};
  const std::uint32_t flags = kFlagSets[in.Byte() % std::size(kFlagSets)];
  const unsigned settings = in.Byte();
  wpCVSSetDefaultConfig(session, wpkCVSSELAll);
  std::uint32_t colour = settings & 3;
  wpCVSSetConfig(session, wpkCVSSELColorSupport, sizeof colour, &colour);
  std::uint32_t limit = kTextLimits[(settings >> 2) & 3];
  wpCVSSetConfig(session, wpkCVSSELTextLenMax, sizeof limit, &limit);
  const auto& margins = kMarginSets[(settings >> 4) % std::size(kMarginSets)];
  wpCVSSetConfig(session, wpkCVSSELPghDefMargins, sizeof margins, margins);
  if (settings & 0x80) {
    std::uint32_t enriched = 2;
    wpCVSSetConfig(session, wpkCVSSELRichTextSupport, sizeof enriched, &enriched);
  }

  std::string source;
  while (in.More()) source += Construct(in) + "\n";
  RTFixtureBody body;
  std::string error;
  if (!RTFixtureCompile(session, source, &body, &error)) return 0;
  body.bytes.reserve(1);  // an empty body still has a data pointer
  BFDesc desc = body.Desc();
  std::uint32_t list = 0;
  if (wpCVSRenderRichTextBody(session, &desc, CSID_UTF8, flags, &list) == 0 && wpCVSObjectFree(list) != 0) std::abort();
  return 0;
}
