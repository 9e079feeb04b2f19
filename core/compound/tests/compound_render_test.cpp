// Rendering a note through its form's layout: which layout is taken (the
// note's own, the form's, none), mail-header fields hidden by
// "$HideMailHeader", absent and empty items left out, values as text,
// rich text taken whole, damaged layouts refused with the compound text
// left as it was, and the rendering read back through `tavorn db dump`.
#include <stdlib.h>
#include <time.h>

#include <string>
#include <vector>

#include "compound_fixture.h"
#include "formlayout.h"
#include "timedate.h"

namespace {

struct Field {
  const char* item;
  bool header;
  const char* label;
};

// The texts of the paragraphs of a closed compound text, in order.
std::vector<std::string> Paragraphs(const std::vector<Rec>& recs) {
  std::vector<std::string> out;
  for (const Rec& r : recs) {
    if (r.key == RTSIG_PARAGRAPH) out.emplace_back();
    if (r.key == RTSIG_TEXT && !out.empty()) out.back() += r.Tail(sizeof(RT_TEXT));
  }
  return out;
}

TIMEDATE Utc(int year, int month, int day, int hour, int minute) {
  TIMEDATE t;
  TimeConstruct(OSJulianFromDate(year, month, day), static_cast<DWORD>((hour * 60 + minute) * 6000), &t);
  return t;
}

class CompoundRenderTest : public CompoundNoteTest {
 protected:
  void SetUp() override {
    // Times are shown in local time: the tests run in UTC.
    setenv("TZ", "UTC", 1);
    tzset();
    CompoundNoteTest::SetUp();
  }
  void TearDown() override {
    for (HANDLE f : forms_) ZDBNoteClose(f);
    CompoundNoteTest::TearDown();
  }
  // A form note holding the layout (none when `fields` is empty).
  HANDLE Form(std::initializer_list<Field> fields) {
    HANDLE form = NULLHANDLE;
    EXPECT_EQ(ZDBNoteCreate(db_, &form), NOERROR);
    WORD cls = NOTE_CLASS_FORM;
    ZDBNoteSetInfo(form, _NOTE_CLASS, &cls);
    ZDBItemSetText(form, "$TITLE", "Memo", 0xFFFF);
    for (const Field& f : fields) EXPECT_EQ(FormLayoutAppendField(form, f.item, f.header, f.label), NOERROR);
    forms_.push_back(form);
    return form;
  }
  HANDLE MemoForm() {
    return Form({{"From", true, "From:"},
                 {"SendTo", true, "To:"},
                 {"CopyTo", true, "cc:"},
                 {"PostedDate", true, "Date:"},
                 {"Subject", true, "Subject:"},
                 {"Size", false, "Size:"},
                 {"Body", false, ""}});
  }
  // A mail note: a sender, recipients with an empty entry, no CopyTo, an
  // empty subject, a date, a number and a body of two paragraphs.
  void FillMail() {
    ZDBItemSetText(note_, "From", "Alice Admin", 0xFFFF);
    ZDBItemCreateTextList(note_, "SendTo", "bob@example.org", 0xFFFF);
    ZDBItemAppendTextList(note_, "SendTo", "", 0xFFFF, TRUE_);
    ZDBItemAppendTextList(note_, "SendTo", "carol@example.org", 0xFFFF, TRUE_);
    ZDBItemSetText(note_, "Subject", "", 0xFFFF);
    TIMEDATE posted = Utc(2026, 12, 17, 10, 30);
    ZDBItemSetTime(note_, "PostedDate", &posted);
    ZDBItemSetNumber(note_, "Size", 1234.5);
    AddBodyItem("Hello", "World");
  }
  std::vector<std::string> Render(HANDLE form, STATUS want = NOERROR) {
    HANDLE ct;
    EXPECT_EQ(CompoundTextCreate(NULLHANDLE, nullptr, &ct), NOERROR);
    EXPECT_EQ(CompoundTextAddRenderedNote(ct, note_, form, 0), want);
    return Paragraphs(CloseToRecords(ct));
  }
  std::vector<HANDLE> forms_;
};

using Texts = std::vector<std::string>;

TEST_F(CompoundRenderTest, TheLayoutAndHideMailHeaderDecideWhatIsShown) {
  FillMail();
  const Texts header = {"From: Alice Admin", "To: bob@example.org, carol@example.org", "Date: 2026-12-17 10:30:00"};
  const Texts rest = {"Size: 1234.5", "Hello", "World"};
  Texts all = header;
  all.insert(all.end(), rest.begin(), rest.end());
  const HANDLE memo = MemoForm(), bare = Form({});
  struct Case {
    const char* what;
    HANDLE form;
    const char* hide;  // "$HideMailHeader", null: absent
    Texts want;
  } cases[] = {
      {"no form: the body alone", NULLHANDLE, nullptr, {"Hello", "World"}},
      {"a form without a layout: the body alone", bare, nullptr, {"Hello", "World"}},
      {"the form's layout, header shown", memo, nullptr, all},
      {"the header hidden", memo, "yes", rest},
      {"hidden whatever the case", memo, "YES", rest},
      {"another value hides nothing", memo, "no", all},
  };
  for (const Case& c : cases) {
    if (c.hide)
      ZDBItemSetText(note_, FORM_HIDE_MAIL_HEADER_ITEM, c.hide, 0xFFFF);
    else
      ZDBItemDelete(note_, FORM_HIDE_MAIL_HEADER_ITEM, 0xFFFF);
    EXPECT_EQ(Render(c.form), c.want) << c.what;
  }
}

TEST_F(CompoundRenderTest, ANoteThatCarriesItsOwnFormIsShownThroughIt) {
  FillMail();
  ASSERT_EQ(FormLayoutAppendField(note_, "Body", FALSE_, ""), NOERROR);
  ASSERT_EQ(FormLayoutAppendField(note_, "From", TRUE_, "Sent by | on behalf of"), NOERROR);
  EXPECT_EQ(Render(MemoForm()), (Texts{"Hello", "World", "Sent by | on behalf of Alice Admin"}));
  EXPECT_EQ(Render(NULLHANDLE), (Texts{"Hello", "World", "Sent by | on behalf of Alice Admin"}));
  // A "$Body" that is not a list of fields is no layout: the form's is taken.
  ZDBItemDelete(note_, FORM_LAYOUT_ITEM, 0xFFFF);
  ASSERT_EQ(ZDBItemAppend(note_, 0, FORM_LAYOUT_ITEM, 0xFFFF, TYPE_NUMBER, "\0\0\0\0\0\0\0\0", 8), NOERROR);
  HANDLE form = Form({{"Subject", true, "Re:"}, {"From", false, ""}});
  ZDBItemSetText(note_, "Subject", "Plans", 0xFFFF);
  EXPECT_EQ(Render(form), (Texts{"Re: Plans", "Alice Admin"}));
}

TEST_F(CompoundRenderTest, ValuesOfEachTypeAreShownAsText) {
  ZDBItemCreateTextList(note_, "Names", "", 0xFFFF);  // only empty entries: left out
  ZDBItemAppendTextList(note_, "Names", "", 0xFFFF, TRUE_);
  ZDBItemCreateTextList(note_, "Hops", "a.example", 0xFFFF);
  ZDBItemAppendTextList(note_, "Hops", "b.example", 0xFFFF, TRUE_);
  const double numbers[] = {3, -0.25};
  ASSERT_EQ(ZDBItemAppend(note_, 0, "Counts", 6, TYPE_NUMBER, numbers, sizeof numbers), NOERROR);
  // A time range: one time and one pair.
  TIMEDATE t[3] = {Utc(2026, 1, 2, 3, 4), Utc(2026, 5, 6, 7, 8), Utc(2026, 5, 6, 9, 10)};
  std::vector<BYTE> range(4 + sizeof t);
  range[0] = 1;
  range[2] = 1;
  std::memcpy(range.data() + 4, t, sizeof t);
  ASSERT_EQ(ZDBItemAppend(note_, 0, "When", 4, TYPE_TIME_RANGE, range.data(), static_cast<DWORD>(range.size())),
            NOERROR);
  ASSERT_EQ(ZDBItemAppend(note_, 0, "Blob", 4, TYPE_USERDATA, "\x20xyz", 4), NOERROR);
  // A text list whose lengths run past its end shows nothing.
  const BYTE broken[] = {1, 0, 200, 0, 'a'};
  ASSERT_EQ(ZDBItemAppend(note_, 0, "Broken", 6, TYPE_TEXT_LIST, broken, sizeof broken), NOERROR);
  // Text in the server's character set passes as it is (a three-byte character).
  ZDBItemSetText(note_, "Native", "caf\x10\x88\x9F", 0xFFFF);
  HANDLE form = Form({{"Names", false, "Names:"},
                      {"Hops", false, "Route:"},
                      {"Counts", false, "Counts:"},
                      {"When", false, "When:"},
                      {"Blob", false, "Blob:"},
                      {"Broken", false, "Broken:"},
                      {"Missing", false, "Missing:"},
                      {"Native", false, ""}});
  EXPECT_EQ(Render(form), (Texts{"Route: a.example, b.example", "Counts: 3, -0.25",
                                 "When: 2026-01-02 03:04:00, 2026-05-06 07:08:00 - 2026-05-06 09:10:00",
                                 "caf\x10\x88\x9F"}));
}

TEST_F(CompoundRenderTest, ADamagedLayoutOrBodyLeavesTheCompoundTextAsItWas) {
  FillMail();
  const std::string damaged[] = {"NoSeparators", "From|X|From:", "|H|Nothing:", "From|HH|From:",
                                 std::string(FORM_FIELD_ITEM_SIZE, 'i') + "||"};
  std::vector<std::pair<std::string, HANDLE>> forms;
  for (const std::string& entry : damaged) {
    HANDLE form = Form({{"Subject", false, "Subject:"}, {"From", false, "From:"}});
    ASSERT_EQ(ZDBItemAppendTextList(form, FORM_LAYOUT_ITEM, entry.c_str(), 0xFFFF, TRUE_), NOERROR);
    forms.push_back({entry, form});
  }
  // A rich-text item that is not whole, after a field that rendered.
  const BYTE brokenRich[] = {0x85, 0xFF, 0x20, 0x00, 0x01};
  ASSERT_EQ(ZDBItemAppend(note_, 0, "Extra", 5, TYPE_COMPOSITE, brokenRich, sizeof brokenRich), NOERROR);
  forms.push_back({"damaged rich text", Form({{"From", false, "From:"}, {"Extra", false, ""}})});
  for (const auto& [what, form] : forms) {
    HANDLE ct;
    ASSERT_EQ(CompoundTextCreate(NULLHANDLE, nullptr, &ct), NOERROR);
    ASSERT_EQ(CompoundTextAddText(ct, 0, 0, "before", 6, nullptr, 0, nullptr), NOERROR);
    EXPECT_EQ(CompoundTextAddRenderedNote(ct, note_, form, 0), ERR_ZDB_CORRUPT) << what;
    COMPOUNDSTYLE style;
    CompoundTextInitStyle(&style);
    DWORD id = 0;
    ASSERT_EQ(CompoundTextDefineStyle(ct, "", &style, &id), NOERROR);
    EXPECT_EQ(id, 2u) << what << ": the ids the failed call took are free again";
    ASSERT_EQ(CompoundTextAddText(ct, id, 0, "after", 5, nullptr, 0, nullptr), NOERROR);
    std::vector<Rec> recs = CloseToRecords(ct);
    EXPECT_EQ(Paragraphs(recs), (Texts{"before", "after"})) << what;
    EXPECT_EQ(Keys(recs), (std::vector<WORD>{0xFF82, 0x81, 0x83, 0xFF85, 0xFF82, 0x81, 0x83, 0xFF85})) << what;
  }
  EXPECT_EQ(CompoundTextAddRenderedNote(0xFFFF, note_, NULLHANDLE, 0), ERR_ZDB_BAD_HANDLE);
}

TEST_F(CompoundRenderTest, FieldsThatCannotBeWrittenAreRefused) {
  const std::string longLabel(FORM_FIELD_LABEL_SIZE, 'l');
  struct Case {
    const char* item;
    const char* label;
  } cases[] = {{"", "Empty:"}, {"Send|To", "To:"}, {"Subject", longLabel.c_str()}, {nullptr, "x"}, {"x", nullptr}};
  for (const Case& c : cases)
    EXPECT_EQ(FormLayoutAppendField(note_, c.item, FALSE_, c.label), ERR_ZDB_BAD_ARG) << (c.item ? c.item : "null");
  EXPECT_EQ(FormLayoutFieldCount(note_), 0);
  // What is written reads back field by field.
  ASSERT_EQ(FormLayoutAppendField(note_, "Subject", TRUE_, "Subject:"), NOERROR);
  ASSERT_EQ(FormLayoutAppendField(note_, "Body", FALSE_, ""), NOERROR);
  ASSERT_EQ(FormLayoutFieldCount(note_), 2);
  FORMFIELD f;
  ASSERT_EQ(FormLayoutGetField(note_, 0, &f), NOERROR);
  EXPECT_STREQ(f.Item, "Subject");
  EXPECT_STREQ(f.Label, "Subject:");
  EXPECT_TRUE(f.MailHeader);
  ASSERT_EQ(FormLayoutGetField(note_, 1, &f), NOERROR);
  EXPECT_STREQ(f.Item, "Body");
  EXPECT_STREQ(f.Label, "");
  EXPECT_FALSE(f.MailHeader);
  EXPECT_EQ(FormLayoutGetField(note_, 2, &f), ERR_ZDB_ITEM_NOT_FOUND);
  char entry[64] = "";
  ZDBItemGetTextListEntry(note_, FORM_LAYOUT_ITEM, 0, entry, sizeof entry);
  EXPECT_STREQ(entry, "Subject|H|Subject:");
}

TEST_F(CompoundRenderTest, ArbitraryValuesRenderOrAreRefusedAsDamaged) {
  // Values of every type with random bytes, a stored layout among them;
  // the rendering either succeeds or calls the note damaged.  A fixed seed
  // keeps the run the same every time.
  std::uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return static_cast<BYTE>(seed >> 16);
  };
  const WORD types[] = {TYPE_TEXT, TYPE_TEXT_LIST, TYPE_NUMBER, TYPE_TIME, TYPE_TIME_RANGE, TYPE_COMPOSITE, TYPE_OBJECT};
  const char* items[] = {"From", "SendTo", "Body", FORM_LAYOUT_ITEM, FORM_HIDE_MAIL_HEADER_ITEM};
  HANDLE form = MemoForm();
  int rendered = 0, damaged = 0;
  for (int round = 0; round < 400; ++round) {
    HANDLE note;
    ASSERT_EQ(ZDBNoteCreate(db_, &note), NOERROR);
    for (const char* item : items) {
      std::vector<BYTE> value(next() % 40);
      for (BYTE& b : value) b = next();
      // Small counts now and then, so that lists and ranges are read.
      if (value.size() >= 4 && next() % 2) value[1] = value[3] = 0;
      ASSERT_EQ(ZDBItemAppend(note, 0, item, 0xFFFF, types[next() % 7], value.data(), static_cast<DWORD>(value.size())),
                NOERROR);
    }
    HANDLE ct;
    ASSERT_EQ(CompoundTextCreate(NULLHANDLE, nullptr, &ct), NOERROR);
    STATUS s = CompoundTextAddRenderedNote(ct, note, round % 2 ? form : NULLHANDLE, 0);
    EXPECT_TRUE(s == NOERROR || s == ERR_ZDB_CORRUPT) << "round " << round << ": " << s;
    (s == NOERROR ? rendered : damaged)++;
    // What it gives is a whole record stream.
    CloseToRecords(ct);
    ZDBNoteClose(note);
  }
  // Both ends are reached.
  EXPECT_GT(rendered, 40);
  EXPECT_GT(damaged, 40);
}

TEST_F(CompoundRenderTest, TheRenderingReadsBackThroughTheDump) {
  FillMail();
  HANDLE form = Form({{"From", true, "From:"}, {"Subject", true, "Subject:"}, {"Body", false, ""}});
  std::string body = DumpedBody([&](HANDLE ct) { return CompoundTextAddRenderedNote(ct, note_, form, 0); });
  if (!std::getenv("MAILRELAY_BIN")) GTEST_SKIP() << "MAILRELAY_BIN not set";
  // The field paragraph in the default style (1), then the body with its
  // own styles renumbered to 2 and 3.
  const char* want =
      "  Body: COMPOSITE flags 0x0000 = rich text\n"
      "    PABDEF length=72 PABID=1 Justification=0 LineSpacing=0 SpacingBefore=0 SpacingAfter=0 "
      "LeftMargin=1440 RightMargin=0 FirstLineLeftMargin=1440 Tabs=0 Flags=0\n"
      "    PARAGRAPH length=2\n"
      "    PABREF length=4 PABID=1\n"
      "    TEXT length=25 FontID=0x0A000000 \"From: Alice Admin\"\n"
      "    PABDEF length=72 PABID=2 Justification=0 LineSpacing=0 SpacingBefore=0 SpacingAfter=0 "
      "LeftMargin=1440 RightMargin=0 FirstLineLeftMargin=1440 Tabs=0 Flags=0\n"
      "    STYLE_NAME length=48 Flags=0x00000000 PABID=2 Name=\"Lead\"\n"
      "    PABDEF length=72 PABID=3 Justification=0 LineSpacing=0 SpacingBefore=0 SpacingAfter=0 "
      "LeftMargin=2880 RightMargin=0 FirstLineLeftMargin=1440 Tabs=0 Flags=0\n"
      "    PARAGRAPH length=2\n"
      "    PABREF length=4 PABID=2\n"
      "    TEXT length=13 FontID=0x0A000101 \"Hello\"\n"
      "    PARAGRAPH length=2\n"
      "    PABREF length=4 PABID=3\n"
      "    TEXT length=13 FontID=0x0A000101 \"World\"\n";
  EXPECT_EQ(body, want);
}

}  // namespace
