// The store's test fixture with the log-sync watch installed: a fresh
// data directory per test, and every log write and sync of the databases
// opened in it counted (log_sync_watch.h).
#pragma once

#include "log_sync_watch.h"
#include "zdb_test_util.h"

class ZdbLogWatchTest : public ZdbTest {
 protected:
  void SetUp() override {
    ZdbTest::SetUp();
    ASSERT_TRUE(logsync::Install());
  }
  void TearDown() override {
    logsync::Remove();
    ZdbTest::TearDown();
  }
};
