// Rendering rich-text bodies into body-part lists: flag checks, the list
// structure (text parts, attachments and images in place or appended,
// both kinds of body-part marker, text-length splits, colour runs),
// skipped hotspot contents, and damaged records failing cleanly.  Bodies
// are written in the rich-text fixture language; expected texts are worked
// out by hand from the margins (default 2, 2, 75, 80, 1440, 1440: indent 2,
// at most 73 characters of text) and the resource strings of wpcvs.res.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cvs_session_fixture.h"
#include "rtfixture.h"
#include "wpcvs.h"

namespace {

constexpr std::uint16_t kUTF8 = CSID_UTF8;
constexpr std::uint32_t kSelTextLenMax = 7, kSelEOL = 8, kSelColor = 9;

// One entry of a rendered list, copied out of the caller's view.
struct Entry {
  std::uint16_t part = 0;
  std::uint32_t type = 0;
  std::uint16_t charset = 0;
  std::string title, fileName, displayName;
  bool hasData = false;
  std::uint16_t dataKind = 0;
  std::string data;  // the bytes, or a file's contents
};

struct Rendered {
  wpkCVSResult result = 0;
  std::uint16_t parts = 0;
  std::vector<Entry> entries;
};

std::string Str(const char* s) { return s ? s : ""; }

class RenderTest : public CvsWorkDirTest {
 protected:
  void SetUp() override {
    CvsWorkDirTest::SetUp();
    SetEOL("\n");  // lines read as lines; the limit test sets "\r\n"
  }
  Rendered Render(const std::string& source, std::uint32_t flags, std::uint16_t charset = kUTF8) {
    RTFixtureBody body;
    std::string error;
    EXPECT_TRUE(RTFixtureCompile(session_, source, &body, &error)) << error;
    body.bytes.reserve(1);  // an empty body still has a data pointer
    BFDesc in = body.Desc();
    Rendered out;
    std::uint32_t list = 0xDEAD;
    out.result = wpCVSRenderRichTextBody(session_, &in, charset, flags, &list);
    if (out.result != 0) {
      EXPECT_EQ(list, 0u) << "no list on failure";
      return out;
    }
    void* view = nullptr;
    EXPECT_EQ(wpCVSObjectLock(list, &view), 0u);
    auto* l = static_cast<BodyPartList*>(view);
    out.parts = l->parts;
    for (std::uint16_t i = 0; i < l->entries; ++i) {
      const BodyPartListEntry& e = l->entry[i];
      Entry x;
      x.part = e.partNumber;
      x.type = e.desc->type;
      x.charset = e.desc->charset;
      x.title = Str(e.desc->title);
      x.fileName = Str(e.desc->fileName);
      x.displayName = Str(e.desc->displayName);
      if (e.data && e.data->data) {
        x.hasData = true;
        x.dataKind = e.data->kind;
        if (e.data->kind == kBFDescMemory) {
          x.data.assign(static_cast<const char*>(e.data->data), e.data->size);
        } else {
          std::ifstream f(static_cast<const char*>(e.data->data), std::ios::binary);
          x.data.assign(std::istreambuf_iterator<char>(f), {});
        }
      }
      out.entries.push_back(x);
    }
    EXPECT_EQ(wpCVSObjectUnlock(list), 0u);
    EXPECT_EQ(wpCVSObjectFree(list), 0u);
    return out;
  }
  void SetU32(std::uint32_t selector, std::uint32_t value) {
    ASSERT_EQ(wpCVSSetConfig(session_, selector, sizeof value, &value), 0u);
  }
  void SetEOL(const char* eol) {
    ASSERT_EQ(wpCVSSetConfig(session_, kSelEOL, static_cast<std::uint16_t>(std::strlen(eol) + 1), eol), 0u);
  }
};

// The types and part numbers of a list, in order.
std::vector<std::pair<std::uint32_t, std::uint16_t>> Shape(const Rendered& r) {
  std::vector<std::pair<std::uint32_t, std::uint16_t>> out;
  for (const Entry& e : r.entries) out.emplace_back(e.type, e.part);
  return out;
}
using ShapeList = std::vector<std::pair<std::uint32_t, std::uint16_t>>;

// ---- Flags and arguments --------------------------------------------------

TEST_F(RenderTest, FlagBitsAndNullArguments) {
  struct Case {
    std::uint32_t flags;
    wpkCVSResult expected;
  } cases[] = {
      {0x200, wpkCVSBadFlags},       {0x002, wpkCVSBadFlags},       {0x80000000u, wpkCVSBadFlags},
      {0x210, wpkCVSBadFlags},       // an unknown bit wins over an unsupported one
      {0x010, wpkCVSNotSupported},   {0x020, wpkCVSNotSupported},   {0x040, wpkCVSNotSupported},
      {0x190, wpkCVSNotSupported},
  };
  std::uint8_t byte = 0;
  BFDesc in{kBFDescMemory, 0, &byte};
  for (const Case& c : cases) {
    std::uint32_t list = 0xDEAD;
    EXPECT_EQ(wpCVSRenderRichTextBody(session_, &in, kUTF8, c.flags, &list), c.expected) << std::hex << c.flags;
    EXPECT_EQ(list, 0u);
  }
  std::uint32_t list = 0xDEAD;
  EXPECT_EQ(wpCVSRenderRichTextBody(session_, nullptr, kUTF8, 0, &list), wpkCVSNullPointer);
  BFDesc noData{kBFDescMemory, 0, nullptr};
  EXPECT_EQ(wpCVSRenderRichTextBody(session_, &noData, kUTF8, 0, &list), wpkCVSNullPointer);
  EXPECT_EQ(wpCVSRenderRichTextBody(session_, &in, kUTF8, 0, nullptr), wpkCVSNullPointer);
}

TEST_F(RenderTest, EmptyBodyGivesAnEmptyList) {
  for (std::uint32_t flags : {0u, 0x001u, 0x080u, 0x100u, 0x181u}) {
    Rendered r = Render("", flags);
    ASSERT_EQ(r.result, 0u) << flags;
    EXPECT_EQ(r.parts, 0u);
    EXPECT_TRUE(r.entries.empty());
  }
}

// ---- Attachments -------------------------------------------------------

TEST_F(RenderTest, AttachmentInPlaceIsTheOnlyEntry) {
  // With 0x080 no marker text is written: the hotspot gives one entry.
  Rendered r = Render("hotspot type=4 data=\"c:\\\\dir\\\\a.txt\",\"a.txt\"\nend\n", 0x080);
  ASSERT_EQ(r.result, 0u);
  ASSERT_EQ(r.entries.size(), 1u);
  EXPECT_EQ(r.parts, 1u);
  EXPECT_EQ(r.entries[0].type, kBPTypeAttachedFile);
  EXPECT_EQ(r.entries[0].part, 0u);
  EXPECT_EQ(r.entries[0].charset, kUTF8);
  EXPECT_EQ(r.entries[0].fileName, "c:\\dir\\a.txt");
  EXPECT_EQ(r.entries[0].displayName, "a.txt");
  EXPECT_FALSE(r.entries[0].hasData);
}

TEST_F(RenderTest, AttachmentWithoutInPlaceFollowsTheText) {
  // Without 0x080 the attachment's marker text (resource strings 6 and 7
  // around the display name) stands in the text at indent 2, and the
  // attachment entry is appended after the last text part.
  const std::string only = "hotspot type=4 data=\"c:\\\\d\\\\a.txt\",\"a.txt\"\nend\n";
  Rendered r = Render(only, 0);
  ASSERT_EQ(r.result, 0u);
  ASSERT_EQ(Shape(r), (ShapeList{{kBPTypePlainText, 0}, {kBPTypeAttachedFile, 1}}));
  EXPECT_EQ(r.parts, 2u);
  EXPECT_EQ(r.entries[0].data, "  [file a.txt]\n");  // "  " + "[file " + "a.txt" + "]"
  EXPECT_EQ(r.entries[0].charset, kUTF8);
  EXPECT_EQ(r.entries[1].fileName, "c:\\d\\a.txt");
  EXPECT_EQ(r.entries[1].displayName, "a.txt");
  EXPECT_FALSE(r.entries[1].hasData);

  // Between two texts: inline, one text part and the attachment after it;
  // with 0x080 the attachment ends the first part and a second part starts
  // after it.
  const std::string around = "par\ntext \"before\"\n" + only + "text \"after\"\n";
  Rendered inl = Render(around, 0);
  ASSERT_EQ(inl.result, 0u);
  ASSERT_EQ(Shape(inl), (ShapeList{{kBPTypePlainText, 0}, {kBPTypeAttachedFile, 1}}));
  EXPECT_EQ(inl.entries[0].data, "  before[file a.txt]after\n");
  Rendered place = Render(around, 0x080);
  ASSERT_EQ(place.result, 0u);
  ASSERT_EQ(Shape(place), (ShapeList{{kBPTypePlainText, 0}, {kBPTypeAttachedFile, 1}, {kBPTypePlainText, 2}}));
  EXPECT_EQ(place.parts, 3u);
  EXPECT_EQ(place.entries[0].data, "  before\n");
  EXPECT_EQ(place.entries[2].data, "  after\n");  // a new part starts a new paragraph: indent 2
}

TEST_F(RenderTest, HotspotContentsAreSkipped) {
  // Whatever stands inside a file hotspot (its icon) is not looked at: an
  // image record there is neither extracted nor listed.
  Rendered r = Render(
      "hotspot type=4 data=\"a.txt\",\"a.txt\"\n"
      "graphic 0102\n"
      "tiff 4949\n"
      "end\n",
      0x080);
  ASSERT_EQ(r.result, 0u);
  ASSERT_EQ(r.entries.size(), 1u);
  EXPECT_EQ(r.entries[0].type, kBPTypeAttachedFile);
}

TEST_F(RenderTest, PopupMarkerAnnouncesTheAttachment) {
  // A "|BPDesc|" popup of type 1 puts its descriptor into the main list at
  // once; the attachment hotspot that follows is then already announced
  // and adds nothing, with or without 0x080.  The popup's visible text
  // stays skipped.
  const std::string body =
      "popup \"see\" desc type=1 charset=" + std::to_string(CSID_ASCII) +
      " display=\"shown.txt\" name=\"stored.txt\"\n"
      "end\n"
      "hotspot type=4 data=\"other.txt\",\"other\"\n"
      "end\n";
  for (std::uint32_t flags : {0u, 0x080u}) {
    Rendered r = Render(body, flags);
    ASSERT_EQ(r.result, 0u) << flags;
    ASSERT_EQ(r.entries.size(), 1u) << flags;
    EXPECT_EQ(r.parts, 1u);
    EXPECT_EQ(r.entries[0].type, kBPTypeAttachedFile);
    EXPECT_EQ(r.entries[0].charset, kUTF8) << "a marker's descriptor takes the output charset";
    EXPECT_EQ(r.entries[0].fileName, "stored.txt");
    EXPECT_EQ(r.entries[0].displayName, "shown.txt");
  }
}

TEST_F(RenderTest, RecordsInsideOtherHotspotsNeverAppear) {
  // Hotspots of types 2 and 3 (and any type but 1 and 4) keep their
  // contents skipped up to their end record: no text, no attachment.
  for (int type : {2, 3, 5}) {
    Rendered r = Render("hotspot type=" + std::to_string(type) +
                            " data=\"x\"\n"
                            "text \"secret\"\n"
                            "hotspot type=4 data=\"a.txt\",\"a.txt\"\n"
                            "end\n",
                        0x080);
    ASSERT_EQ(r.result, 0u) << type;
    EXPECT_TRUE(r.entries.empty()) << type;
  }
}

TEST_F(RenderTest, StyleNameMarkerEndsThePartAndListsTheFile) {
  // A "||FileItem" style names paragraph definition 3 (hidden); the
  // paragraph that refers to it is a marker paragraph: its first text is
  // the marker's visible text, the next text record its descriptor.  The
  // marker ends the text part, its attached file goes into the main list
  // at once, and its texts never reach the output.  A reference to the
  // default definition (id 1) shows text again.
  const std::string body =
      "par\ntext \"before\"\n"
      "style \"||FileItem\" pardef=3\npardef id=3 hide\n"
      "par\nref 3\ntext \"Attached File:\"\ntext \" a.txt\"\n"
      "par\nref 1\ntext \"after\"\n";
  for (std::uint32_t flags : {0u, 0x080u}) {
    Rendered r = Render(body, flags);
    ASSERT_EQ(r.result, 0u) << flags;
    ASSERT_EQ(Shape(r), (ShapeList{{kBPTypePlainText, 0}, {kBPTypeAttachedFile, 1}, {kBPTypePlainText, 2}}));
    EXPECT_EQ(r.entries[0].data, "  before\n");
    EXPECT_EQ(r.entries[1].charset, kUTF8);
    EXPECT_EQ(r.entries[2].data, "  after\n");
  }
}

TEST_F(RenderTest, StyleNameMarkersOfOtherItems) {
  // A marker paragraph of another item kind leaves its descriptor pending
  // for what it announces: a fax item types the graphic that follows (20,
  // main list even without 0x080); a text item becomes the descriptor of
  // the next text part.
  auto marker = [](const std::string& style, const std::string& visible, const std::string& rest) {
    return "style \"" + style + "\" pardef=3\npardef id=3 hide\npar\nref 3\ntext \"" + visible +
           "\"\ntext \" " + rest + "\"\npar\nref 1\n";
  };
  Rendered fax = Render(marker("||FaxItem", "New Fax Item:", "page one") + "graphic 0102\n", 0);
  ASSERT_EQ(fax.result, 0u);
  ASSERT_EQ(Shape(fax), (ShapeList{{kBPTypeFax, 0}}));
  EXPECT_EQ(fax.entries[0].title, "page one");
  EXPECT_EQ(fax.entries[0].data, std::string("\x01\x02", 2));

  Rendered text = Render("par\ntext \"a\"\n" + marker("||TextItem", "New Text Item:", "notes") + "text \"b\"\n", 0);
  ASSERT_EQ(text.result, 0u);
  ASSERT_EQ(Shape(text), (ShapeList{{kBPTypePlainText, 0}, {kBPTypePlainText, 1}}));
  EXPECT_EQ(text.entries[0].title, "");
  EXPECT_EQ(text.entries[1].title, "notes");
  EXPECT_EQ(text.entries[1].data, "  b\n");
}

TEST_F(RenderTest, PopupWithoutMarkerShowsItsContents) {
  // An ordinary popup ends the skip: the text inside it is rendered.
  Rendered r = Render("par\npopuptext \"see\" \"more about it\"\n", 0);
  ASSERT_EQ(r.result, 0u);
  ASSERT_EQ(Shape(r), (ShapeList{{kBPTypePlainText, 0}}));
  EXPECT_EQ(r.entries[0].data, "  see\n");
}

TEST_F(RenderTest, SpecialRecordsWriteTheirStyleTexts) {
  // 0xFF91: "<<" + its text + ">>"; 0x8C, 0x8D, 0xFF92: "[object]".  In a
  // hidden paragraph they write nothing.
  Rendered r = Render("par\ntext \"a\"\nfff91 \"n\"\nrecord 0x8C\nrecord 0xFF92\ntext \"b\"\n", 0);
  ASSERT_EQ(r.result, 0u);
  ASSERT_EQ(r.entries.size(), 1u);
  EXPECT_EQ(r.entries[0].data, "  a<<n>>[object][object]b\n");
  Rendered hidden = Render("pardef id=5 hide\npar\nref 5\nfff91 \"n\"\nrecord 0x8D\n", 0);
  ASSERT_EQ(hidden.result, 0u);
  EXPECT_TRUE(hidden.entries.empty());
}

TEST_F(RenderTest, EnrichedOutputPartsAreType13) {
  // Rich-text support 2: text parts are enriched text (13), also a part
  // whose descriptor came from a type-10 marker.
  SetU32(10, 2);
  Rendered r = Render("par\ntext \"a\"\npopup \"v\" desc type=10 title=\"T\"\nend\npar\ntext \"b\"\n", 0);
  ASSERT_EQ(r.result, 0u);
  ASSERT_EQ(Shape(r), (ShapeList{{kBPTypeEnrichedText, 0}, {kBPTypeEnrichedText, 1}}));
  EXPECT_EQ(r.entries[1].title, "T");
}

// ---- Text length limit and colour runs ---------------------------------------

TEST_F(RenderTest, TextLengthLimitSplitsIntoCopies) {
  // End of line "\r\n" (2); each line "  aaaa" is 2 + 4 = 6 characters, 8
  // with its end of line.  A descriptor marker of type 10 with a title
  // becomes the first part's descriptor; every split part is a copy of it.
  SetEOL("\r\n");
  const std::string body =
      "popup \"v\" desc type=10 title=\"T\"\nend\n"
      "par\ntext \"aaaa\"\npar\ntext \"bbbb\"\npar\ntext \"cccc\"\n";
  struct Case {
    std::uint32_t limit;
    std::vector<std::string> parts;
  } cases[] = {
      {0, {"  aaaa\r\n  bbbb\r\n  cccc\r\n"}},            // no limit
      {16, {"  aaaa\r\n  bbbb\r\n", "  cccc\r\n"}},       // 8 + 8 = 16 fits, + 8 does not
      {23, {"  aaaa\r\n  bbbb\r\n", "  cccc\r\n"}},       // 24 > 23
      {24, {"  aaaa\r\n  bbbb\r\n  cccc\r\n"}},           // 24 fits exactly
      {8, {"  aaaa\r\n", "  bbbb\r\n", "  cccc\r\n"}},   // one line each
  };
  for (const Case& c : cases) {
    SetU32(kSelTextLenMax, c.limit);
    Rendered r = Render(body, 0);
    ASSERT_EQ(r.result, 0u) << c.limit;
    ASSERT_EQ(r.entries.size(), c.parts.size()) << c.limit;
    EXPECT_EQ(r.parts, c.parts.size());
    for (std::size_t i = 0; i < c.parts.size(); ++i) {
      EXPECT_EQ(r.entries[i].data, c.parts[i]) << c.limit << " part " << i;
      EXPECT_EQ(r.entries[i].type, kBPTypePlainText);
      EXPECT_EQ(r.entries[i].title, "T") << "part " << i << " carries a copy of the descriptor";
      EXPECT_EQ(r.entries[i].part, i);
    }
  }
  // 6 + 2 = 8 > 7: a single line passes the limit of an empty part.
  SetU32(kSelTextLenMax, 7);
  EXPECT_EQ(Render(body, 0).result, wpkCVSBadSize);
  // The same inside a field box: its top line alone passes the limit; the
  // failure frees the box with the rest (a leak shows under the sanitizer).
  EXPECT_EQ(Render("par\nfield choices \"abc\" sel, \"d\"\n", 0).result, wpkCVSBadSize);
}

TEST_F(RenderTest, ColourRunModeListsRunsAfterEachPart) {
  // Colour support 2: every text part is followed by its run data (type
  // 11) and an 8-byte header (type 12: run attribute, padding, the part's
  // line count), neither counted as a part.  A limit of 8 puts each line
  // ("  aaaa" + "\n" = 7) into a part of its own.
  SetU32(kSelColor, 2);
  SetU32(kSelTextLenMax, 8);
  Rendered r = Render("par\ntext \"aaaa\"\npar\ntext \"bbbb\" font=256\n", 0);
  ASSERT_EQ(r.result, 0u);
  ASSERT_EQ(Shape(r), (ShapeList{{kBPTypePlainText, 0}, {kBPTypeColorRuns, 0}, {kBPTypeColorRunHeader, 0},
                                 {kBPTypePlainText, 1}, {kBPTypeColorRuns, 1}, {kBPTypeColorRunHeader, 1}}));
  EXPECT_EQ(r.parts, 2u);
  EXPECT_EQ(r.entries[0].data, "  aaaa\n");
  EXPECT_EQ(r.entries[3].data, "  bbbb\n") << "the bold font's escape goes into the runs, not the text";
  for (std::size_t header : {2u, 5u}) {
    ASSERT_EQ(r.entries[header].data.size(), 8u);
    std::uint32_t lines = 0;
    std::memcpy(&lines, r.entries[header].data.data() + 4, sizeof lines);
    EXPECT_EQ(lines, 1u);
    EXPECT_EQ(r.entries[header].charset, kUTF8);
  }
  for (std::size_t runs : {1u, 4u}) {
    ASSERT_FALSE(r.entries[runs].data.empty());
    EXPECT_EQ(r.entries[runs].data.back(), '\0') << "run data of a line closes with 0";
  }
}

// ---- Images -----------------------------------------------------------------

TEST_F(RenderTest, ImagesInPlaceAndByMarker) {
  // With 0x080 an image record becomes an entry of its own, typed by its
  // signature (0x94 TIFF -> 31), its data the extracted work file.
  Rendered tiff = Render("tiff 49492A00 0800\n", 0x080);
  ASSERT_EQ(tiff.result, 0u);
  ASSERT_EQ(tiff.entries.size(), 1u);
  EXPECT_EQ(tiff.parts, 1u);
  EXPECT_EQ(tiff.entries[0].type, kBPTypeTIFF);
  ASSERT_TRUE(tiff.entries[0].hasData);
  EXPECT_EQ(tiff.entries[0].dataKind, kBFDescFile);
  EXPECT_EQ(tiff.entries[0].data, std::string("II*\0\x08\0", 6));

  // A graphic says nothing of its kind: without a pending fax, PCX or TIFF
  // marker the rendering ends with 1.
  EXPECT_EQ(Render("graphic 0102\n", 0x080).result, wpkCVSFailed);

  // A "|BPDesc|" popup of type 20 (fax) types the graphic that follows; it
  // goes into the main list even without 0x080, and the marker is used up:
  // a second graphic in a later paragraph fails again (graphic records in a
  // row are one image).
  const std::string fax = "popup \"v\" desc type=20 name=\"fax.g3\"\nend\ngraphic 0102\n";
  for (std::uint32_t flags : {0u, 0x080u}) {
    Rendered r = Render(fax, flags);
    ASSERT_EQ(r.result, 0u) << flags;
    ASSERT_EQ(r.entries.size(), 1u);
    EXPECT_EQ(r.entries[0].type, kBPTypeFax);
    EXPECT_EQ(r.entries[0].fileName, "fax.g3");
    EXPECT_EQ(r.entries[0].data, std::string("\x01\x02", 2));
  }
  EXPECT_EQ(Render(fax + "par\ngraphic 0304\n", 0x080).result, wpkCVSFailed);
}

TEST_F(RenderTest, ImageNameInlineWithoutInPlace) {
  // Without 0x080 the image's work-file name (no directory) stands between
  // resource strings 1 and 2 in the text, and the image is appended.
  Rendered r = Render("tiff 49492A00\n", 0);
  ASSERT_EQ(r.result, 0u);
  ASSERT_EQ(Shape(r), (ShapeList{{kBPTypePlainText, 0}, {kBPTypeTIFF, 1}}));
  const std::string& text = r.entries[0].data;
  ASSERT_GT(text.size(), 5u);
  EXPECT_EQ(text.substr(0, 3), "  [");
  EXPECT_EQ(text.substr(text.size() - 2), "]\n");
  EXPECT_EQ(text.find('/'), std::string::npos) << text;
}

TEST_F(RenderTest, ImagesOutOfSightAreNotExtracted) {
  // Between records 0xB7 and 0xB9, and in a hidden paragraph, images are
  // left alone (even a graphic that would fail); after 0xB9 they count.
  Rendered r = Render("record 0xB7\ngraphic 0102\ntiff 4949\nrecord 0xB9\n", 0x080);
  ASSERT_EQ(r.result, 0u);
  EXPECT_TRUE(r.entries.empty());
  EXPECT_EQ(Render("record 0xB7\nrecord 0xB9\ngraphic 0102\n", 0x080).result, wpkCVSFailed);
  Rendered hidden = Render("pardef id=5 hide\npar\nref 5\ngraphic 0102\ntiff 4949\n", 0x080);
  ASSERT_EQ(hidden.result, 0u);
  EXPECT_TRUE(hidden.entries.empty());
}

// ---- Damaged bodies -------------------------------------------------------

TEST_F(RenderTest, DamagedRecordsFailWithoutAList) {
  // Each body is cut or damaged inside a record the renderer reads; the
  // rendering fails with an error and frees everything (the fixture's
  // tear-down checks the memory count).
  const char* bodies[] = {
      // A hotspot whose data length claims more than the record holds.
      "raw A9FF 1400 0400 00000000 2000 0000 6100 6200\n",
      // A record cut short by the end of the body.
      "raw 85FF 2000 00000000 4142\n",
      // A style name record shorter than its fixed part.
      "raw A606 0000 00000000\n",
      // A paragraph definition shorter than its 72 bytes.
      "raw 82FF 0800 0500 0000\n",
  };
  for (const char* body : bodies) {
    Rendered r = Render(body, 0x080);
    EXPECT_NE(r.result, 0u) << body;
  }
  // Records of their header alone, shorter than the fixed part the
  // renderer reads from them: 17, the code of a damaged record.
  const char* headerOnly[] = {
      "raw 82FF 0400\n",      // paragraph definition
      "raw 8302\n",           // paragraph reference (its id is missing)
      "raw A602\n",           // style name
      "raw A9FF 0400\n",      // hotspot begin
      "raw 91FF 0400\n",      // special text
      "par\nraw 85FF 0400\n",  // text record without its font
  };
  for (const char* body : headerOnly) EXPECT_EQ(Render(body, 0).result, wpkCVSReadError) << body;
}

}  // namespace
