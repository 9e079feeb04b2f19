// String sessions: table selection by class, charset, country, language
// and revision; the table list and table information; callbacks; extra
// data; handles.
#include <cstring>

#include "charsvc_fixture.h"
#include "csselect.h"
#include "tlb_format.h"

namespace {

// Builds small table libraries, opens sessions on them and checks which table lands in each class
// slot, mostly by reading the table's name back out of its header. Tables differ in just the field
// under test, such as locale, charset or revision, so the name alone tells which one was chosen. A
// test installs its library before it opens sessions, since opening is what chooses the tables.
// The later tests go on to table lists, callbacks, extra data, the life of handles and direct
// access to the session record.
tlbw::Table table(std::uint16_t cls, const char* name, std::uint16_t charset, const char* ctry = "**",
                  const char* lang = "**", std::uint16_t rev = 1) {
  tlbw::Table t;
  t.cls = cls;
  t.name = name;
  t.charset = charset;
  t.countries = ctry;
  t.languages = lang;
  t.revision = rev;
  if (cls == 4) t.collParams = tlbw::default_coll_params();
  return t;
}

// Makes a class 1 table for the charset pair a and b. The second name labels the way back, which
// the table list shows for some pairs.
tlbw::Table xlate(const char* name, std::uint16_t a, std::uint16_t b, std::uint16_t rev) {
  tlbw::Table t = table(1, name, a, "**", "**", rev);
  t.secondCharset = b;
  t.secondName = std::string(name) + " back";
  return t;
}

// Gives an empty string when the slot holds no table, so a test can compare against "" instead of
// handling null.
std::string name_in(wpSTRSession h, int cls) {
  const std::uint8_t* t = KNL_table(KNL_session(h), cls);
  return t ? reinterpret_cast<const char*>(t + tlb::kHdrName) : "";
}

using SessionTest = CharsvcTest;

TEST_F(SessionTest, CountryAndLanguagePickTheSpecificTableOverTheGenericOne) {
  install({table(13, "generic", CSID_KMBCS), table(13, "german", CSID_KMBCS, "DE,", "de,"), table(13, "other charset", CSID_UCS2, "DE", "de")});
  EXPECT_EQ(name_in(open(CSID_KMBCS, "DEde"), 13), "german");
  EXPECT_EQ(name_in(open(CSID_KMBCS, "FRfr"), 13), "generic");
  EXPECT_EQ(name_in(open(CSID_KMBCS, nullptr), 13), "generic");
  EXPECT_EQ(name_in(open(CSID_UCS2, "DEde"), 13), "other charset");
  wpSTRSession h = 0;
  // With kind -1 the language id travels in the pointer value itself and is not an address; kind 0
  // below takes a locale name instead.
  ASSERT_EQ(wpSTROpenStrSession(&h, -1, reinterpret_cast<const void*>(std::uintptr_t{0x0407}), CSID_KMBCS), 0u);
  sessions_.push_back(h);
  EXPECT_EQ(name_in(h, 13), "german") << "Windows language id 0x0407";
  ASSERT_EQ(wpSTROpenStrSession(&h, 0, "de", CSID_KMBCS), 0u);
  sessions_.push_back(h);
  EXPECT_EQ(name_in(h, 13), "german") << "platform locale name";
  // An unknown locale name does not fail the open: country and language both become the wildcard
  // "**".
  ASSERT_EQ(wpSTROpenStrSession(&h, 0, "xx", CSID_KMBCS), 0u);
  sessions_.push_back(h);
  EXPECT_EQ(std::string(KNL_session(h)->country, 2) + std::string(KNL_session(h)->language, 2), "****");
}

// The choice of tables is remembered by charset and locale: sessions opened
// again get what the first got, and a library mapped anew (often at the
// same address) is searched again.
TEST_F(SessionTest, SessionsOpenedAgainChooseAsTheFirstAndANewLibraryIsSearchedAgain) {
  // Copies the name out and closes the session at once, so a later open cannot lean on a session
  // that is still alive.
  auto openClosed = [](const char* ctryLang) {
    wpSTRSession h = 0;
    EXPECT_EQ(wpSTROpenStrSession(&h, -2, ctryLang, CSID_KMBCS), 0u);
    const std::string name = name_in(h, 13);
    wpSTRCloseStrSession(h);
    return name;
  };
  install({table(13, "generic", CSID_KMBCS), table(13, "german", CSID_KMBCS, "DE,", "de,")});
  // The two locales alternate, so a remembered choice that ignored the locale would give the wrong
  // name in the first round already.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(openClosed("DEde"), "german") << i;
    EXPECT_EQ(openClosed("FRfr"), "generic") << i;
  }
  install({table(13, "generic 2", CSID_KMBCS), table(13, "german 2", CSID_KMBCS, "DE,", "de,")});
  EXPECT_EQ(openClosed("DEde"), "german 2");
  EXPECT_EQ(openClosed("FRfr"), "generic 2");
  // This library has no German table, so a choice kept from the one before could not pass; DEde
  // has to fall back to the generic table.
  install({table(13, "generic 3", CSID_KMBCS)});
  EXPECT_EQ(openClosed("DEde"), "generic 3");
}

TEST_F(SessionTest, RevisionsAndCharsetPairsSelectTranslationTables) {
  install({xlate("rev3", CSID_KMBCS, CSID_UCS2, 3), xlate("rev5", CSID_KMBCS, CSID_UCS2, 5), xlate("other pair", CSID_ASCII, CSID_UCS2, 5)});
  const std::uint8_t* headers = nullptr;
  std::uint16_t n = 0, h = 0;
  ASSERT_EQ(wpSTRIGetTableHeaders(&headers, &n, &h, nullptr), 0u);
  // One place more than there are tables, because a null pointer ends the result and names() stops
  // at it.
  std::vector<const std::uint8_t*> c(n + 1);
  auto names = [&] {
    std::vector<std::string> out;
    for (std::size_t i = 0; c[i]; ++i) out.emplace_back(reinterpret_cast<const char*>(c[i] + tlb::kHdrName));
    return out;
  };
  // Revision 0xFFFF asks for the newest, so rev5 alone is found. The charsets are given in the
  // opposite order to the table's own, and the pair still matches.
  ASSERT_EQ(KNL_find_xlate_tables(headers, h, n, CSID_UCS2, CSID_KMBCS, 0xFFFF, nullptr, nullptr, c.data()), 0u);
  EXPECT_EQ(names(), std::vector<std::string>{"rev5"});
  // Revision 0 does not narrow the search, so both revisions come back.
  ASSERT_EQ(KNL_find_xlate_tables(headers, h, n, CSID_KMBCS, CSID_UCS2, 0, nullptr, nullptr, c.data()), 0u);
  EXPECT_EQ(names(), (std::vector<std::string>{"rev3", "rev5"}));
  ASSERT_EQ(KNL_find_tables(headers, h, n, 1, 31, 0, "**", "**", c.data()), 0u);
  EXPECT_EQ(names(), std::vector<std::string>{"other pair"});
  EXPECT_EQ(KNL_find_xlate_tables(headers, h, n, 256, 31, 0xFFFF, nullptr, nullptr, c.data()), 0x612u);
  EXPECT_EQ(KNL_find_tables(headers, h, n, 13, -2, 0, nullptr, nullptr, c.data()), 0x612u);
  // Revision 4 lies between the installed 3 and 5, and neither neighbour is taken in its place.
  EXPECT_EQ(KNL_find_tables(headers, h, n, 1, -2, 4, nullptr, nullptr, c.data()), 0x612u);
  // The translation slot takes only a table that names 0xFFFF.
  EXPECT_EQ(name_in(open(CSID_KMBCS), 1), "");
}

TEST_F(SessionTest, MissingTableLibraryGivesNoTable) {
  const char* names[] = {"/nonexistent/krvcsx13.tlb", nullptr};
  ASSERT_EQ(wpSTRSetTLBPath(names, kTLBSearchUserOnly), 0u);
  // Starts at 5 to show that a failed open sets the handle to zero.
  wpSTRSession h = 5;
  EXPECT_EQ(wpSTROpenStrSession(&h, -2, "USen", CSID_KMBCS), 0x60Cu);
  EXPECT_EQ(h, 0u);
  wptSTRTableListTag* list = nullptr;
  EXPECT_EQ(wpSTRGetTableList(0, 1, &list), 0x60Cu);
}

TEST_F(SessionTest, TableListAndInfo) {
  install({xlate("KMBCS to UCS-2", CSID_KMBCS, CSID_UCS2, 2), xlate("ASCII to UCS-2", CSID_ASCII, CSID_UCS2, 2), table(4, "collation", CSID_UCS2, "US,DE,", "en,de,", 7)});
  wptSTRTableListTag* list = nullptr;
  // Kind 3 is refused; kind 1 lists the translation tables and kind 2 the collation tables.
  EXPECT_EQ(wpSTRGetTableList(0, 3, &list), 0x60Cu);
  ASSERT_EQ(wpSTRGetTableList(0, 1, &list), 0u);
  ASSERT_NE(list[0].handle, 0u);
  EXPECT_STREQ(list[0].name, "KMBCS to UCS-2");
  EXPECT_STREQ(list[1].name, "ASCII to UCS-2 back") << "a first charset other than CSID_KMBCS and CSID_UCS2 gives the second name";
  // An entry with handle 0 ends the list, so the collation table was left out of kind 1.
  EXPECT_EQ(list[2].handle, 0u);
  wptSTRTableInfoTag info{};
  ASSERT_EQ(wpSTRGetTableInfo(0, list[1].handle + 100, &info), 0u) << "a handle inside a header";
  EXPECT_EQ(info.charset, CSID_ASCII);
  EXPECT_EQ(info.secondCharset, CSID_UCS2);
  EXPECT_EQ(info.revision, 2);
  EXPECT_EQ(wpSTRGetTableInfo(0, 3, &info), 0x600u);
  wpSTRFreeTableList(list);

  wpSTRSession u = open(CSID_UCS2);
  ASSERT_EQ(wpSTRGetTableList(u, 2, &list), 0u);
  ASSERT_NE(list[0].handle, 0u);
  // Compares bytes, since in UCS-2 the second byte of "c" is zero and a string compare would stop
  // there. The countries and languages below stay single-byte text even for this session.
  EXPECT_EQ(std::memcmp(list[0].name, "c\0o\0l\0", 6), 0) << "names come in the session's charset";
  ASSERT_EQ(wpSTRGetTableInfo(u, list[0].handle, &info), 0u);
  EXPECT_STREQ(info.countries, "US,DE,");
  EXPECT_STREQ(info.languages, "en,de,");
  EXPECT_EQ(info.secondCharset, 0u);
  ASSERT_EQ(wpSTRSetTable(u, list[0].handle), 0u);
  EXPECT_EQ(name_in(u, 4), "collation");
  wpSTRFreeTableList(list);
  ASSERT_EQ(wpSTRGetTableList(open(CSID_ASCII), 2, &list), 0u);
  // No match is still a success, with a list that holds just its end mark and is freed like the
  // others.
  EXPECT_EQ(list[0].handle, 0u) << "no collation table for CSID_ASCII";
  wpSTRFreeTableList(list);
  EXPECT_EQ(wpSTRFreeTableList(nullptr), 0u);
}

TEST_F(SessionTest, ConverterSetOfAnotherClassFailsTheOpen) {
  tlbw::Table t = table(13, "props with a converter", CSID_KMBCS);
  t.converterSet = 3;
  install({t});
  wpSTRSession h = 1;
  // The class 13 table chosen here names converter set 3, and the whole open fails with status 1
  // instead of leaving the table out; h goes from 1 to 0.
  EXPECT_EQ(wpSTROpenStrSession(&h, -2, nullptr, CSID_KMBCS), 1u);
  EXPECT_EQ(h, 0u);
}

int g_closeCalls = 0;
wpkSTRStatus close_hook(QNO_INFO*, std::uint16_t param) {
  // Adds the parameter instead of 1, so the total shows both the call and its value: installed
  // with 5, one call gives 5 and two would give 10.
  g_closeCalls += param;
  return 0;
}
int g_inits = 0, g_cleanups = 0;
wpkSTRStatus count_init(QNO_INFO*) { return ++g_inits, 0; }
wpkSTRStatus count_cleanup(QNO_INFO*) { return ++g_cleanups, 0; }

TEST_F(SessionTest, CallbacksAndExtraData) {
  install({tlbw::Table{}});
  wpSTRSession h = 0;
  ASSERT_EQ(wpSTROpenStrSession(&h, -2, "USen", CSID_KMBCS), 0u);
  QNO_INFO* s = KNL_session(h);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(KNL_get_info_size(), sizeof(QNO_INFO));
  EXPECT_EQ(s->optGroup, 1);
  EXPECT_STREQ(reinterpret_cast<const char*>(s->unkChar), "?");

  EXPECT_EQ(wpSTRSetCallbackFunction(h, 7, nullptr, 0), 1u);
  EXPECT_EQ(s->callbacks, nullptr) << "a block made by a failed first installation is freed";
  ASSERT_EQ(wpSTRSetCallbackFunction(h, kCBCloseHook, reinterpret_cast<const void*>(&close_hook), 5), 0u);
  // Installing the set runs its init function at once, which is why g_inits is 1 before any
  // collation.
  wptSTRCollateFNSet set{nullptr, count_init, count_cleanup, nullptr};
  ASSERT_EQ(wpSTRSetCallbackFunction(h, kCBCollateSet, &set, 9), 0u);
  EXPECT_EQ(g_inits, 1);
  EXPECT_EQ(s->callbacks->collateParam, 9);

  void* a = nullptr;
  // A size of 16 with a null pointer brings back a new block, while size 0 below stores the
  // caller's own pointer under the same key.
  ASSERT_EQ(wpSTRSetExtraData(h, 0x10, 16, &a), 0u);
  ASSERT_NE(a, nullptr);
  int value = 42;
  void* b = &value;
  ASSERT_EQ(wpSTRSetExtraData(h, 0x10, 0, &b), 0u);
  void* got = nullptr;
  ASSERT_EQ(wpSTRGetExtraData(h, 0x10, &got), 0u);
  EXPECT_EQ(got, a) << "the first node of a key";
  // A key that is not there gives 0x608 and leaves got as it was.
  EXPECT_EQ(wpSTRGetExtraData(h, 0x11, &got), 0x608u);
  EXPECT_EQ(got, a);
  wpSTRSession sub = 0;
  ASSERT_EQ(wpSTROpenStrSession(&sub, -2, nullptr, CSID_UCS2), 0u);
  // The handle itself is stored as the pointer value. The kExtraOwnsSession bit in the key makes
  // closing h close sub too, so the test does not close it.
  void* subData = reinterpret_cast<void*>(std::uintptr_t{sub});
  ASSERT_EQ(wpSTRSetExtraData(h, kExtraOwnsSession | 0x309, 0, &subData), 0u);
  void* conv = nullptr;
  ASSERT_EQ(wpSTRSetExtraData(h, kExtraConverter + 4, 8, &conv), 0u);
  // Frees just the first node of the key, so the next lookup finds the second one, &value.
  EXPECT_EQ(wpSTRFreeExtraData(h, 0x10), 0u);
  ASSERT_EQ(wpSTRGetExtraData(h, 0x10, &got), 0u);
  EXPECT_EQ(got, &value);
  EXPECT_EQ(wpSTRFreeExtraData(h, 0x99), 1u);

  ASSERT_EQ(wpSTRCloseStrSession(h), 0u);
  EXPECT_EQ(g_closeCalls, 5);
  EXPECT_EQ(KNL_session(h), nullptr) << "a closed handle leads nowhere";
  EXPECT_EQ(KNL_session(sub), nullptr) << "the owned session was closed with its owner";
  EXPECT_EQ(wpSTRCloseStrSession(0), 0u);
  // Closing handle 0 or a handle already closed counts as success.
  EXPECT_EQ(wpSTRCloseStrSession(h), 0u);
  wpSTRSession again = open(CSID_KMBCS);
  EXPECT_NE(again, h) << "a handle is not given out twice";
  // Asked while a newer session is open: the old handle must give 0x600 and not reach that
  // session's data.
  EXPECT_EQ(wpSTRGetExtraData(h, 0x10, &got), 0x600u);
}

TEST_F(SessionTest, RecordAccessorsCheckTheClass) {
  install({tlbw::Table{}});
  QNO_INFO* s = KNL_session(open(CSID_UCS2));
  // Starts as a non-null value so that the refused class 19 can be seen to clear it. Classes run
  // from 1 to 18, so 0 is refused as well.
  const std::uint8_t* t = reinterpret_cast<const std::uint8_t*>(1);
  EXPECT_EQ(KNL_get_info_table(s, 19, &t), 0x600u);
  EXPECT_EQ(t, nullptr);
  EXPECT_EQ(KNL_set_info_table(s, 0, nullptr), 0x600u);
  EXPECT_EQ(KNL_get_info_table(s, 13, &t), 0u);
  EXPECT_NE(t, nullptr);
  std::uint32_t data = 0;
  KNL_set_info_user_data(s, 77);
  KNL_get_info_user_data(s, &data);
  EXPECT_EQ(data, 77u);
  // The substitute character is kept in the session's charset, here one 16-bit unit, where the
  // KMBCS session above holds a plain "?" string.
  EXPECT_EQ(tlb::tlb_get_u16(s->unkChar), u'?');
}

// Each class has a slot of its own, in the record's order 2, 3, 1, 4, 16,
// 5..15, 17, 18, and a table set by class is read back by that class only.
TEST_F(SessionTest, EachClassHasItsOwnSlot) {
  const int order[kSTRTableClasses] = {2, 3, 1, 4, 16, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 17, 18};
  for (int i = 0; i < kSTRTableClasses; ++i) EXPECT_EQ(KNL_slot_of_class(order[i]), i) << order[i];
  for (int cls : {-1, 0, 19, 256}) EXPECT_EQ(KNL_slot_of_class(cls), -1) << cls;
  QNO_INFO s{};
  // Indexed by class, so element 0 stays unused. Just the addresses matter; the bytes are not
  // read.
  std::uint8_t marks[kSTRTableClasses + 1];
  // Sets all classes before reading any back, so two classes sharing a slot would show up as the
  // later mark in place of the earlier.
  for (int cls = 1; cls <= kSTRTableClasses; ++cls) ASSERT_EQ(KNL_set_info_table(&s, cls, &marks[cls]), 0u);
  for (int cls = 1; cls <= kSTRTableClasses; ++cls) EXPECT_EQ(KNL_table(&s, cls), &marks[cls]) << cls;
}

}  // namespace
