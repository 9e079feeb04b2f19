// Test fixture of the store tests: a fresh data directory per test and
// small helpers to make databases and notes.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "osenv.h"
#include "osmem.h"
#include "zdb.h"

class ZdbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zdbtest.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    ASSERT_EQ(OSSetDataDirectory(dir_.c_str()), NOERROR);
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  // Creates and opens a database in the data directory.
  HANDLE MakeDb(const char* name) {
    EXPECT_EQ(ZDBDbCreate(name, 0xFF01, 0), NOERROR);
    HANDLE db = NULLHANDLE;
    EXPECT_EQ(ZDBDbOpen(name, &db), NOERROR);
    return db;
  }
  // A saved document with one summary NUMBER item; returns its id.
  NOTEID SaveDoc(HANDLE db, const char* item, double value) {
    HANDLE note;
    EXPECT_EQ(ZDBNoteCreate(db, &note), NOERROR);
    EXPECT_EQ(ZDBItemSetNumber(note, item, value), NOERROR);
    EXPECT_EQ(ZDBNoteUpdate(note, 0), NOERROR);
    NOTEID id = 0;
    ZDBNoteGetInfo(note, _NOTE_ID, &id);
    ZDBNoteClose(note);
    return id;
  }
  std::string dir_;
};
