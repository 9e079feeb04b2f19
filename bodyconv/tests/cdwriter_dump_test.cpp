// A body made by the writer, stored as a document's rich-text item, as
// `tavorn db dump` shows it: every record whole, in the order written.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "cdwriter.h"
#include "osenv.h"
#include "rt_hex.h"
#include "str_sessions.h"
#include "zdb.h"

namespace {

// Gives each test its own data directory and a started memory layer on top of the string sessions.
// TearDown undoes this in reverse order, so the layer and the directory are gone before the base
// class ends the sessions.
class CDWriterDumpTest : public StrSessionsTest {
 protected:
  void SetUp() override {
    StrSessionsTest::SetUp();
    char tmpl[] = "/tmp/cdwdump.XXXXXX";
    // mkdtemp writes the chosen name over the X's, so the template has to be a writable array.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    ASSERT_EQ(OSSetDataDirectory(dir_.c_str()), NOERROR);
    cnMemInit();
  }
  void TearDown() override {
    cnMemDeinit();
    std::error_code ec;
    // The overload with an error code does not throw, so a failed removal cannot end the teardown
    // before the base class has run.
    std::filesystem::remove_all(dir_, ec);
    StrSessionsTest::TearDown();
  }
  std::string dir_;
};

TEST_F(CDWriterDumpTest, MarkersAndIconsShowAsWholeRecords) {
  cvsCDWriterCore w;
  ASSERT_EQ(cvsCDSinkBegin(&w.sink, kCDOutMemory, nullptr, false), 0u);
  w.app = w.ascii = ascii_;
  w.richText = kmbcs_;
  w.endOfLine = "\r\n";
  ASSERT_EQ(cvsCDSinkParagraph(&w.sink), 0u);
  ASSERT_EQ(cvsCDWriterText(&w, 0x0A000001, "Hi", 2, ascii_), 0u);
  cvsCDDescMarkerInput desc;
  desc.type = 1;
  desc.charset = 0xFFFF;
  desc.displayName = "a.txt";
  desc.fileName = "a.txt";
  // A complete two-byte record serves as the icon, which is why the dump shows a PARAGRAPH of
  // length 2 inside both hotspots.
  std::vector<std::uint8_t> icon = Bytes("8102");
  ASSERT_EQ(cvsCDWriterDescMarker(&w, desc, icon, icon), 0u);
  ASSERT_EQ(cvsCDWriterFileIcon(&w, "a.txt", "a.txt", icon.data(), 2, "File: "), 0u);
  cvsCDOutput out;
  ASSERT_EQ(cvsCDSinkEnd(&w.sink, &out), 0u);
  void* body = nullptr;
  // The body pointer comes from the locked handle, so the unlock and the free wait until the item
  // has been appended.
  cnMemHandleLock(&out.data, &body);

  ASSERT_EQ(ZDBDbCreate("rt.zdb", 0xFF01, 0), NOERROR);
  HANDLE db, note;
  ASSERT_EQ(ZDBDbOpen("rt.zdb", &db), NOERROR);
  ASSERT_EQ(ZDBNoteCreate(db, &note), NOERROR);
  ASSERT_EQ(ZDBItemAppend(note, 0, "Body", 4, TYPE_COMPOSITE, body, out.size), NOERROR);
  cnMemHandleUnlock(&out.data);
  cnMemHandleFree(&out.data);
  ASSERT_EQ(ZDBNoteUpdate(note, 0), NOERROR);
  NOTEID id = 0;
  ZDBNoteGetInfo(note, _NOTE_ID, &id);
  // Note and database are closed here because the dump below runs as a separate process on the
  // same file.
  ZDBNoteClose(note);
  ZDBDbClose(db);

  // The variable names the directory that holds the tavorn program; without it the test fails here
  // and runs no command.
  const char* bin = std::getenv("MAILRELAY_BIN");
  ASSERT_NE(bin, nullptr);
  std::string cmd = std::string(bin) + "/tavorn db " + dir_ + " dump rt.zdb " + std::to_string(id);
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string text;
  std::array<char, 4096> buf;
  std::size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) text.append(buf.data(), n);
  EXPECT_EQ(pclose(p), 0);
  std::size_t at = text.find("  Body: COMPOSITE");
  ASSERT_NE(at, std::string::npos) << text;
  // The lengths include the record headers: 8 + 2 bytes for "Hi", 16 + 35 for the marker's hotspot
  // and 8 + 11 for "File: a.txt". The charset 0xFFFF appears as the text -1.
  const char* want =
      "  Body: COMPOSITE flags 0x0000 = rich text\n"
      "    PARAGRAPH length=2\n"
      "    TEXT length=10 FontID=0x0A000001 \"Hi\"\n"
      "    HOTSPOT_BEGIN length=51 Type=1 Flags=0x0000000D DataLength=35 "
      "\"\\x0D\\x0A\\x00|BPDesc|\\x001\\x000\\x00-1\\x000\\x00\\x00a.txt\\x00a.txt\\x00\\x00\"\n"
      "    TEXT length=8 FontID=0x0A000001 \"\"\n"
      "    PARAGRAPH length=2\n"
      "    HOTSPOT_END length=2\n"
      "    TEXT length=8 FontID=0x0A000001 \"\"\n"
      "    HOTSPOT_BEGIN length=28 Type=4 Flags=0x00000009 DataLength=12 \"a.txt\\x00a.txt\\x00\"\n"
      "    PARAGRAPH length=2\n"
      "    TEXT length=19 FontID=0x0A000001 \"File: a.txt\"\n"
      "    HOTSPOT_END length=2\n"
      "    TEXT length=8 FontID=0x0A000001 \"\"\n";
  // The comparison starts at the Body line and stops at the length of the expected text, so
  // whatever the dump prints before or after it does not matter.
  EXPECT_EQ(text.substr(at, std::strlen(want)), want);
}

}  // namespace
