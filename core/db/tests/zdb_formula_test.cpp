// Selection formulas of the relay against absent, 0 and other values, on
// both the indexed and the general search path, and the order of matches.
#include <cstring>
#include <functional>
#include <map>
#include <vector>

#include "zdb_test_util.h"

namespace {

STATUS Collect(void* param, const SEARCH_MATCH* m) {
  EXPECT_EQ(m->SERetFlags, SE_FMATCH);
  // The layout callers rely on: note id at 16, match byte at 50.
  const BYTE* raw = reinterpret_cast<const BYTE*>(m);
  NOTEID id;
  std::memcpy(&id, raw + 16, 4);
  EXPECT_EQ(id, m->NoteID);
  EXPECT_EQ(raw[50], 1);
  static_cast<std::vector<NOTEID>*>(param)->push_back(m->NoteID);
  return NOERROR;
}

std::vector<NOTEID> Search(HANDLE db, const char* text) {
  HANDLE f = NULLHANDLE;
  EXPECT_EQ(ZDBFormulaCompile(nullptr, 0, text, 0xFFFF, &f, nullptr, nullptr), NOERROR) << text;
  std::vector<NOTEID> ids;
  EXPECT_EQ(ZDBSearch(db, f, nullptr, SEARCH_SUMMARY, NOTE_CLASS_DOCUMENT, nullptr, Collect, &ids, nullptr), NOERROR);
  OSMemFree(f);
  return ids;
}

}  // namespace

TEST_F(ZdbTest, RelayFormulasAgainstAbsentZeroAndOtherValues) {
  HANDLE db = MakeDb("formulas.zdb");
  // Documents: one per value of the tested item, plus an absent one, a
  // text "6" and a non-summary 6, for both tested item names.
  struct Doc {
    const char* what;
    NOTEID id;
  };
  std::map<NOTEID, std::string> kind;  // id -> description
  std::map<NOTEID, double> wq, och;
  auto add = [&](const char* item, int how, double v) {
    HANDLE note;
    EXPECT_EQ(ZDBNoteCreate(db, &note), NOERROR);
    std::string d = std::string(item) + ":";
    if (how == 1) {
      ZDBItemSetNumber(note, item, v);
      d += std::to_string(v);
    } else if (how == 2) {
      ZDBItemSetText(note, item, "6", 1);
      d += "text6";
    } else if (how == 3) {
      ZDBItemAppend(note, 0, item, 0xFFFF, TYPE_NUMBER, &v, 8);
      d += "nonsummary";
    } else {
      d += "absent";
    }
    ZDBItemSetText(note, "Form", "Memo", 0xFFFF);
    EXPECT_EQ(ZDBNoteUpdate(note, 0), NOERROR);
    NOTEID id;
    ZDBNoteGetInfo(note, _NOTE_ID, &id);
    ZDBNoteClose(note);
    kind[id] = d;
    if (how == 1) (std::string(item) == "WQMsgStatus" ? wq : och)[id] = v;
  };
  for (const char* item : {"WQMsgStatus", "$MAILRELAYOCHState"}) {
    add(item, 0, 0);
    add(item, 2, 0);
    add(item, 3, 6);
    for (int v = 0; v <= 13; ++v) add(item, 1, v);
    add(item, 1, 6.5);
  }
  auto statusIn = [&](std::vector<int> set) {
    return [&wq, set](NOTEID id) {
      auto it = wq.find(id);
      if (it == wq.end()) return false;
      for (int s : set)
        if (it->second == s) return true;
      return false;
    };
  };
  struct Case {
    const char* formula;
    std::function<bool(NOTEID)> expect;
  } cases[] = {
      {"((WQMsgStatus = 6) | (WQMsgStatus = 7))", statusIn({6, 7})},
      {"((WQMsgStatus = 8) | (WQMsgStatus = 9) | (WQMsgStatus = 10))", statusIn({8, 9, 10})},
      {"(WQMsgStatus = 11)", statusIn({11})},
      {"((WQMsgStatus = 3) | (WQMsgStatus = 4) | (WQMsgStatus = 5) | (WQMsgStatus = 9) | (WQMsgStatus = 10))",
       statusIn({3, 4, 5, 9, 10})},
      {"((WQMsgStatus = 1) | (WQMsgStatus = 2))", statusIn({1, 2})},
      {"(WQMsgStatus = 12)", statusIn({12})},
      {"(WQMsgStatus = 0)", statusIn({0})},
      {"(($MAILRELAYOCHState=0)|(!@IsAvailable($MAILRELAYOCHState)))",
       [&](NOTEID id) {
         // Selected: a summary 0, or no summary item of the name at all.
         auto it = och.find(id);
         if (it != och.end()) return it->second == 0;
         const std::string& d = kind[id];
         return d.rfind("$MAILRELAYOCHState:", 0) != 0 || d == "$MAILRELAYOCHState:absent" ||
                d == "$MAILRELAYOCHState:nonsummary";
       }},
  };
  for (auto& c : cases) {
    std::vector<NOTEID> got = Search(db, c.formula);
    // The same formula on the general path (not answerable from the index).
    std::vector<NOTEID> general = Search(db, (std::string("(") + c.formula + ") & @All").c_str());
    std::vector<NOTEID> want;
    for (auto& [id, d] : kind)
      if (c.expect(id)) want.push_back(id);
    std::sort(got.begin(), got.end());
    std::sort(general.begin(), general.end());
    EXPECT_EQ(got, want) << c.formula;
    EXPECT_EQ(general, want) << c.formula;
  }
  // No formula: every document.
  std::vector<NOTEID> all;
  ASSERT_EQ(ZDBSearch(db, NULLHANDLE, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr, Collect, &all, nullptr), NOERROR);
  EXPECT_EQ(all.size(), kind.size());
  ZDBDbClose(db);
}

TEST_F(ZdbTest, FormulaSyntaxErrorsAreRefusedAndNeverReachTheDatabase) {
  HANDLE db = MakeDb("bad.zdb");
  SaveDoc(db, "WQMsgStatus", 6);
  for (const char* bad : {"", "(WQMsgStatus = ", "WQMsgStatus = 6)", "@Nope(x)", "Form = \"open",
                          "x'; DROP TABLE notes; --", "WQMsgStatus = 6; DELETE FROM notes"}) {
    HANDLE f = NULLHANDLE;
    WORD at = 0xFFFF;
    EXPECT_EQ(ZDBFormulaCompile(nullptr, 0, bad, 0xFFFF, &f, nullptr, &at), ERR_ZDB_FORMULA) << bad;
    EXPECT_EQ(f, NULLHANDLE);
  }
  EXPECT_EQ(Search(db, "WQMsgStatus = 6").size(), 1u);
  // Text compares case-insensitively; quotes hold any text.
  HANDLE note;
  ASSERT_EQ(ZDBNoteCreate(db, &note), NOERROR);
  ZDBItemSetText(note, "Form", "Server'); --", 0xFFFF);
  ZDBNoteUpdate(note, 0);
  ZDBNoteClose(note);
  EXPECT_EQ(Search(db, "Form = \"server'); --\"").size(), 1u);
  EXPECT_EQ(Search(db, "Form != \"x\"").size(), 2u);  // an absent Form is "" and differs too
  EXPECT_EQ(Search(db, "WQMsgStatus > 5 & WQMsgStatus < 7").size(), 1u);
  ZDBDbClose(db);
}

TEST_F(ZdbTest, SearchReturnsLeastRecentlyModifiedFirst) {
  HANDLE db = MakeDb("order.zdb");
  NOTEID a = SaveDoc(db, "WQMsgStatus", 6);
  NOTEID b = SaveDoc(db, "WQMsgStatus", 6);
  NOTEID c = SaveDoc(db, "WQMsgStatus", 6);
  // Requeue a in the same state: it goes behind the others.
  HANDLE note;
  ASSERT_EQ(ZDBNoteOpen(db, a, 0, &note), NOERROR);
  ZDBItemSetNumber(note, "WQMsgStatus", 6);
  ASSERT_EQ(ZDBNoteUpdate(note, 0), NOERROR);
  TIMEDATE modified;
  ZDBNoteGetInfo(note, _NOTE_MODIFIED, &modified);
  ZDBNoteClose(note);
  EXPECT_EQ(Search(db, "(WQMsgStatus = 6)"), (std::vector<NOTEID>{b, c, a}));
  EXPECT_EQ(Search(db, "(WQMsgStatus = 6) & @All"), (std::vector<NOTEID>{b, c, a}));
  // Since: only what was modified after the given time.
  NOTEID d = SaveDoc(db, "WQMsgStatus", 6);
  std::vector<NOTEID> ids;
  ASSERT_EQ(ZDBSearch(db, NULLHANDLE, nullptr, 0, NOTE_CLASS_DOCUMENT, &modified, Collect, &ids, nullptr), NOERROR);
  EXPECT_EQ(ids, (std::vector<NOTEID>{d}));
  // A callback's status ends the search and is returned.
  int calls = 0;
  auto stop = [](void* p, const SEARCH_MATCH*) -> STATUS { return ++*static_cast<int*>(p) == 2 ? 1234 : 0; };
  EXPECT_EQ(ZDBSearch(db, NULLHANDLE, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr, stop, &calls, nullptr), 1234);
  EXPECT_EQ(calls, 2);
  ZDBDbClose(db);
}
