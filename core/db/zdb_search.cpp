// Searches: every live note of the asked classes that the formula selects,
// least recently modified first.  Formulas that only test WQMsgStatus are
// answered from its index; others are evaluated on each note's summary
// items.  Matches are collected before the first callback, so that the
// callback may open, update or delete notes of the same database.
#include <algorithm>
#include <string>

#include "zdb_formula.h"

using namespace zdb;

STATUS ZDBSearch(HANDLE db, HANDLE formula, const char* viewTitle, WORD, WORD noteClassMask,
                 const TIMEDATE* since, ZDBSEARCHPROC proc, void* param, TIMEDATE* retUntil) {
  auto d = GetDb(db);
  if (!d) return ERR_ZDB_BAD_HANDLE;
  if (!proc || (viewTitle && *viewTitle)) return ERR_ZDB_BAD_ARG;
  Formula f;
  STATUS s = LoadFormula(formula, &f);
  if (s != NOERROR) return s;
  std::int64_t after = -1;
  if (since && !((since->Innards[0] == 0 && since->Innards[1] == 0) ||
                 (since->Innards[0] == 0xFFFFFFFFu && since->Innards[1] == 0xFFFFFFFFu)))
    after = TimeToCount(*since);
  if (retUntil) ZDBDbModifiedTime(db, retUntil, nullptr);

  std::vector<SEARCH_MATCH> matches;
  std::vector<double> statusValues;
  bool indexed = FormulaStatusValues(f, &statusValues);
  std::string sql = "SELECT id, class, oid, modified";
  sql += indexed ? "" : ", summary";
  sql += " FROM notes WHERE deleted = 0 AND (class & ?1) != 0 AND modified > ?2";
  if (indexed) {
    sql += " AND wqstatus IN (";
    for (std::size_t i = 0; i < statusValues.size(); ++i) sql += i ? ",?" + std::to_string(i + 3) : "?" + std::to_string(i + 3);
    sql += ")";
  }
  sql += " ORDER BY modified, id";
  {
    Stmt q(d->db, sql.c_str());
    if (!q.ok()) return SqlStatus(sqlite3_errcode(d->db));
    q.Bind(1, noteClassMask);
    q.Bind(2, after);
    for (std::size_t i = 0; i < statusValues.size(); ++i) q.BindDouble(static_cast<int>(i + 3), statusValues[i]);
    int rc;
    while ((rc = q.Step()) == SQLITE_ROW) {
      if (!indexed && f.root) {
        Note n;
        if (DeserializeItems(q.Blob(4), q.Bytes(4), n) != NOERROR) continue;
        if (!EvalFormula(f, n)) continue;
      }
      SEARCH_MATCH m{};
      ORIGINATORID oid = q.Bytes(2) == 28 ? GetOid(q.Blob(2)) : ORIGINATORID{};
      m.File = oid.File;
      m.Note = oid.Note;
      m.NoteID = static_cast<NOTEID>(q.Int(0));
      m.Sequence = oid.Sequence;
      m.SequenceTime = oid.SequenceTime;
      m.Modified = CountToTime(q.Int(3));
      m.NoteClass = static_cast<WORD>(q.Int(1));
      m.SERetFlags = SE_FMATCH;
      matches.push_back(m);
    }
    if (rc != SQLITE_DONE) return SqlStatus(rc);
  }
  for (const SEARCH_MATCH& m : matches) {
    s = proc(param, &m);
    if (s != NOERROR) return s;
  }
  return NOERROR;
}
