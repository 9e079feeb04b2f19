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

constexpr std::uint16_t kUTF8 = 171;
constexpr std::uint32_t kSelTextLenMax = 7, kSelEOL = 8, kSelColor = 9;

// One entry of a rendered list, copied out of the caller's view.
struct Entry {
  std::uint16_t part = 0;
  std::uint32_t type = 0;
  std::uint16_t charset = 0;
  std::string fileName, displayName;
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
};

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
      "popup \"see\" desc type=1 charset=31 display=\"shown.txt\" name=\"stored.txt\"\n"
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
}

}  // namespace
