// Statements kept per connection and the meta values written under the
// writer lock: a kept statement comes back reset with its bindings
// cleared, a nested use gets a statement of its own, the connection closes
// with them; meta values are changed in place or added, and the time count
// only grows.
#include <sqlite3.h>

#include "zdb_internal.h"
#include "zdb_test_util.h"

using zdb::ExecKept;
using zdb::Stmt;

namespace {

class ZdbKeptTest : public ZdbTest {
 protected:
  void SetUp() override {
    ZdbTest::SetUp();
    ASSERT_EQ(zdb::OpenConnection(dir_ + "/kept.zdb", true, &db_), NOERROR);
  }
  void TearDown() override {
    zdb::CloseConnection(db_);
    ZdbTest::TearDown();
  }
  // Statements of the connection that SQLite still holds.
  int Statements() {
    int n = 0;
    for (sqlite3_stmt* s = sqlite3_next_stmt(db_, nullptr); s; s = sqlite3_next_stmt(db_, s)) ++n;
    return n;
  }
  sqlite3* db_ = nullptr;
};

}  // namespace

TEST_F(ZdbKeptTest, KeptStatementComesBackResetAndANestedUseHasItsOwn) {
  sqlite3_stmt* first = nullptr;
  {
    Stmt a(db_, "SELECT ?1", Stmt::kKept);
    ASSERT_TRUE(a.ok());
    first = a.get();
    a.Bind(1, 7);
    ASSERT_EQ(a.Step(), SQLITE_ROW);
    EXPECT_EQ(a.Int(0), 7);
    {
      Stmt b(db_, "SELECT ?1", Stmt::kKept);
      ASSERT_TRUE(b.ok());
      EXPECT_NE(b.get(), first) << "the kept one is in use";
      b.Bind(1, 8);
      ASSERT_EQ(b.Step(), SQLITE_ROW);
      EXPECT_EQ(b.Int(0), 8);
    }
    EXPECT_EQ(a.Int(0), 7) << "the nested use left the first alone";
  }
  const int kept = Statements();
  {
    Stmt c(db_, "SELECT ?1", Stmt::kKept);
    EXPECT_EQ(c.get(), first);
    ASSERT_EQ(c.Step(), SQLITE_ROW);
    EXPECT_TRUE(c.IsNull(0)) << "bindings cleared";
  }
  EXPECT_EQ(Statements(), kept) << "nothing prepared anew";
  Stmt bad(db_, "SELECT FROM nowhere", Stmt::kKept);
  EXPECT_FALSE(bad.ok());
}

TEST_F(ZdbKeptTest, MetaValuesAreChangedInPlaceOrAddedAndTheTimeCountGrows) {
  ASSERT_EQ(ExecKept(db_, "BEGIN IMMEDIATE"), NOERROR);
  ASSERT_EQ(zdb::MetaSetInt(db_, "k", 5), NOERROR);   // not there yet: added
  std::int64_t v = 0;
  ASSERT_TRUE(zdb::MetaGetInt(db_, "k", &v));
  EXPECT_EQ(v, 5);
  ASSERT_EQ(zdb::MetaSetInt(db_, "k", 6), NOERROR);
  ASSERT_TRUE(zdb::MetaGetInt(db_, "k", &v));
  EXPECT_EQ(v, 6);
  Stmt rows(db_, "SELECT count(*) FROM meta WHERE key = 'k'");
  ASSERT_EQ(rows.Step(), SQLITE_ROW);
  EXPECT_EQ(rows.Int(0), 1);
  const BYTE blob[3] = {1, 0, 2};
  ASSERT_EQ(zdb::MetaSetBlob(db_, "b", blob, sizeof blob), NOERROR);
  ASSERT_EQ(zdb::MetaSetBlob(db_, "b", blob, 2), NOERROR);
  std::vector<BYTE> back;
  ASSERT_TRUE(zdb::MetaGetBlob(db_, "b", &back));
  EXPECT_EQ(back, std::vector<BYTE>({1, 0}));

  // A count far ahead of the clock goes on from there; a new key starts
  // at the clock.
  ASSERT_EQ(zdb::MetaSetInt(db_, "t", std::int64_t{1} << 60), NOERROR);
  std::int64_t a = 0, b = 0, fresh = 0;
  ASSERT_EQ(zdb::NextTimeCount(db_, "t", &a), NOERROR);
  ASSERT_EQ(zdb::NextTimeCount(db_, "t", &b), NOERROR);
  EXPECT_EQ(a, (std::int64_t{1} << 60) + 1);
  EXPECT_EQ(b, a + 1);
  ASSERT_EQ(zdb::NextTimeCount(db_, "new", &fresh), NOERROR);
  EXPECT_GT(fresh, 0);
  EXPECT_LT(fresh, a);
  ASSERT_TRUE(zdb::MetaGetInt(db_, "new", &v));
  EXPECT_EQ(v, fresh);
  ASSERT_EQ(ExecKept(db_, "COMMIT"), NOERROR);
}
