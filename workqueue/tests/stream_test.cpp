// Data streams: how appends are cut into chunk items, reading across chunk
// boundaries with the end states, seeking, deletion, and damaged chunk
// tables that must fail the read instead of crashing.
#include <cstring>
#include <string>
#include <vector>

#include "wq_test_env.h"
#include "wqs_internal.h"

namespace {

using wqtest::WQEnv;

// Each test writes a stream through one append sequence, saves the message, reopens it by note id
// and checks the stored items or the reads. WriteStream and ChunkLengths each open and close their
// own message, so what they check has gone through the database and not just through memory. The
// helpers use EXPECT because they return values, which the ASSERT macros do not allow; a failed
// call is therefore reported while the helper runs on. The sizes in the tests turn on the chunk
// limit of 60416 bytes.
class StreamTest : public WQEnv {
 protected:
  // Saves a message whose WQBody stream is written with the given appends;
  // returns its note id.
  NOTEID WriteStream(const std::vector<std::string>& appends) {
    WQSMsg m{};
    EXPECT_EQ(WQSCreateMsg(&inq_, WQ_MSGTYPE_SIMPLE, &m), NOERROR);
    WQSDataStreamBlock dsb{};
    EXPECT_EQ(WQSCreateDataStreamBlock(&m, WQ_STREAM_BODY, &dsb), NOERROR);
    for (const auto& a : appends)
      EXPECT_EQ(WQSAppendDataStreamBlock(&m, &dsb, TRUE_, a.data(), static_cast<DWORD>(a.size())), NOERROR);
    // The append with FALSE_ ends the stream: it writes out what is still buffered, together with
    // the chunk table. It has to come before the save, or the stored message would lack its last
    // chunk.
    EXPECT_EQ(WQSAppendDataStreamBlock(&m, &dsb, FALSE_, nullptr, 0), NOERROR);
    EXPECT_EQ(WQSCloseAndSaveMsg(&m), NOERROR);
    return m.image.info.noteID;
  }

  // Lengths of the stored chunk items WQBody0, WQBody1, ...
  std::vector<DWORD> ChunkLengths(NOTEID id) {
    WQSMsg m{};
    EXPECT_EQ(WQSOpenMsgByMsgID(&inq_, id, &m), NOERROR);
    std::vector<DWORD> out;
    // Chunks are numbered from 0 without gaps, so the first name not found ends the list. A chunk
    // missing in the middle would hide the ones after it.
    for (int i = 0;; ++i) {
      const std::string name = "WQBody" + std::to_string(i);
      const BYTE* data = nullptr;
      DWORD len = 0;
      if (WQSFindValue(m.hNote, name.c_str(), nullptr, &data, &len) != NOERROR) break;
      out.push_back(len);
    }
    WQSCloseMsg(&m);
    return out;
  }

  // Reads to the end state and records the byte count and state of each call, so that a test can
  // compare the exact sequence of calls as well as the data.
  std::string ReadAll(WQSMsg* m, WQSDataStreamBlock* dsb, DWORD bufSize, std::vector<std::pair<DWORD, WORD>>* calls) {
    std::string out;
    std::vector<char> buf(bufSize);
    // The bound keeps a read that never reports its end from hanging the test; the text then comes
    // back wrong and the comparison fails.
    for (int guard = 0; guard < 1000; ++guard) {
      // State is set to 1 before every call, so a 1 in the recorded calls means the read left it
      // untouched.
      WORD state = 1;
      DWORD n = 0;
      EXPECT_EQ(WQSGetDataStreamBlock(m, dsb, &state, buf.data(), bufSize, &n), NOERROR);
      calls->push_back({n, state});
      out.append(buf.data(), n);
      if (state == WQ_READ_END) break;
    }
    return out;
  }
};

TEST_F(StreamTest, AppendsAreCutIntoChunks) {
  struct Case {
    const char* what;
    std::vector<std::size_t> appends;
    std::vector<DWORD> chunks;
  };
  // An append is never split: when it does not fit behind the buffered bytes, those are flushed as
  // a chunk and it starts the next one. So 40000 + 40000 gives two chunks, while 4000 + 97 + 4096
  // + 10000 + 30000 + 12223 comes to exactly 60416 and stays one. In the last case 5000 + 60000
  // and 60000 + 3000 both exceed the limit, which gives three.
  const Case cases[] = {
      {"exactly one chunk", {60416}, {60416}},
      {"one more byte later starts chunk 1", {60416, 1}, {60416, 1}},
      {"two appends of 40000 are not merged", {40000, 40000}, {40000, 40000}},
      {"small appends fill one chunk", {100, 200, 300}, {600}},
      {"empty stream has no chunk", {}, {}},
      {"appends that outgrow the write buffer step by step", {4000, 97, 4096, 10000, 30000, 12223}, {60416}},
      {"a grown buffer serves the chunks after a flush", {5000, 60000, 3000}, {5000, 60000, 3000}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> appends;
    std::string all;
    unsigned seed = 0;
    for (std::size_t n : c.appends) {
      // Every append gets its own seed, so that chunks stored or read in the wrong order would
      // show in the comparison.
      appends.push_back(Pattern(n, ++seed));
      all += appends.back();
    }
    const NOTEID id = WriteStream(appends);
    EXPECT_EQ(ChunkLengths(id), c.chunks) << c.what;

    WQSMsg m{};
    ASSERT_EQ(WQSOpenMsgByMsgID(&inq_, id, &m), NOERROR) << c.what;
    WQSDataStreamBlock dsb{};
    ASSERT_EQ(WQSOpenDataStreamBlock(&m, WQ_STREAM_BODY, &dsb), NOERROR) << c.what;
    EXPECT_EQ(WQSGetSizeOfDataStreamBlock(&dsb), all.size()) << c.what;
    std::vector<std::pair<DWORD, WORD>> calls;
    // The 4096 byte buffer is smaller than the larger chunks, so this also covers reads that begin
    // and end inside a chunk.
    EXPECT_EQ(ReadAll(&m, &dsb, 4096, &calls), all) << c.what;
    WQSCloseDataStreamBlock(&dsb);
    WQSCloseMsg(&m);
  }
}

TEST_F(StreamTest, OversizeAppendIsRefusedAndWritesNothing) {
  WQSMsg m{};
  ASSERT_EQ(WQSCreateMsg(&inq_, WQ_MSGTYPE_SIMPLE, &m), NOERROR);
  WQSDataStreamBlock dsb{};
  ASSERT_EQ(WQSCreateDataStreamBlock(&m, WQ_STREAM_BODY, &dsb), NOERROR);
  const std::string big = Pattern(60417);
  // 60417 is one byte over what a chunk can hold, and since appends are not split it can only be
  // refused. The checks after it show that nothing was buffered and that the block still takes a
  // full chunk of 60416.
  EXPECT_EQ(WQSAppendDataStreamBlock(&m, &dsb, TRUE_, big.data(), 60417), ERR_WQ_MEMORY);
  EXPECT_EQ(dsb.buffered, 0u);
  EXPECT_EQ(WQSAppendDataStreamBlock(&m, &dsb, TRUE_, big.data(), 60416), NOERROR);
  WQSCloseDataStreamBlock(&dsb);
  WQSCloseAndDiscardMsg(&m);
}

TEST_F(StreamTest, ReadingAcrossChunksGivesTheEndStates) {
  const std::string data = Pattern(100000);
  const NOTEID id = WriteStream({data.substr(0, 60000), data.substr(60000, 40000)});
  struct Case {
    DWORD buffer;
    std::vector<std::pair<DWORD, WORD>> calls;
  };
  // The chunks hold 60000 and 40000 bytes. A buffer of 65536 takes all of chunk 0 and 5536 bytes
  // of chunk 1, which leaves 34464 for a short read that reports the end at once.
  const Case cases[] = {
      {65536, {{65536, 2}, {34464, 3}}},
      // The second read fills the buffer exactly at the end: the state is
      // left as passed (1 here) and the next read gives 0 bytes and 3.
      {50000, {{50000, 2}, {50000, 1}, {0, 3}}},
      {100000, {{100000, 1}, {0, 3}}},
  };
  for (const Case& c : cases) {
    WQSMsg m{};
    ASSERT_EQ(WQSOpenMsgByMsgID(&inq_, id, &m), NOERROR);
    WQSDataStreamBlock dsb{};
    ASSERT_EQ(WQSOpenDataStreamBlock(&m, WQ_STREAM_BODY, &dsb), NOERROR);
    std::vector<std::pair<DWORD, WORD>> calls;
    EXPECT_EQ(ReadAll(&m, &dsb, c.buffer, &calls), data) << c.buffer;
    EXPECT_EQ(calls, c.calls) << c.buffer;
    WQSCloseDataStreamBlock(&dsb);
    WQSCloseMsg(&m);
  }
}

TEST_F(StreamTest, EmptyStreamReadsZeroWithEndState) {
  const NOTEID id = WriteStream({});
  WQSMsg m{};
  ASSERT_EQ(WQSOpenMsgByMsgID(&inq_, id, &m), NOERROR);
  WQSDataStreamBlock dsb{};
  ASSERT_EQ(WQSOpenDataStreamBlock(&m, WQ_STREAM_BODY, &dsb), NOERROR);
  // The one entry is the stream's total length, here 0; entries for chunk lengths would follow it.
  EXPECT_EQ(DAGetNumberOfEntries(dsb.table), 1u);
  // The second pass shows that reading again at the end is allowed and gives the same answer.
  // Starting n at 99 proves that the call sets it to 0.
  for (int i = 0; i < 2; ++i) {
    WORD state = 1;
    DWORD n = 99;
    char buf[16];
    EXPECT_EQ(WQSGetDataStreamBlock(&m, &dsb, &state, buf, sizeof buf, &n), NOERROR);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(state, WQ_READ_END);
  }
  WQSCloseDataStreamBlock(&dsb);
  WQSCloseMsg(&m);
}

TEST_F(StreamTest, SeekWithinAndPastTheEnd) {
  const std::string data = Pattern(70000);
  const NOTEID id = WriteStream({data.substr(0, 60416), data.substr(60416)});
  WQSMsg m{};
  ASSERT_EQ(WQSOpenMsgByMsgID(&inq_, id, &m), NOERROR);
  WQSDataStreamBlock dsb{};
  ASSERT_EQ(WQSOpenDataStreamBlock(&m, WQ_STREAM_BODY, &dsb), NOERROR);

  // The read starts 6 bytes before the end of chunk 0 (60416 - 60410), so its 20 bytes are 6 from
  // chunk 0 and 14 from chunk 1.
  ASSERT_EQ(WQSDSBSeek(&dsb, 60410, WQ_SEEK_SET), NOERROR);
  char buf[20];
  WORD state = 1;
  DWORD n = 0;
  ASSERT_EQ(WQSGetDataStreamBlock(&m, &dsb, &state, buf, sizeof buf, &n), NOERROR);
  EXPECT_EQ(std::string(buf, n), data.substr(60410, 20));
  EXPECT_EQ(WQSGetDSBReadPos(&dsb), 60430u);
  // Mode 0 moves relative to the read position, and the unsigned value is taken as a signed
  // distance: 60430 - 30 = 60400.
  ASSERT_EQ(WQSDSBSeek(&dsb, static_cast<DWORD>(-30), 0), NOERROR);
  EXPECT_EQ(WQSGetDSBReadPos(&dsb), 60400u);

  // The end itself is a valid position, one byte beyond it is not. A refused seek leaves the
  // position where it was, which is why it still reads 70000 after two failures.
  EXPECT_EQ(WQSDSBSeek(&dsb, 70000, WQ_SEEK_SET), NOERROR);
  EXPECT_NE(WQSDSBSeek(&dsb, 70001, WQ_SEEK_SET), NOERROR);
  EXPECT_NE(WQSDSBSeek(&dsb, 1, 0), NOERROR);
  EXPECT_EQ(WQSGetDSBReadPos(&dsb), 70000u);
  // From 70000 this would land at -1, before the start of the stream.
  EXPECT_NE(WQSDSBSeek(&dsb, static_cast<DWORD>(-70001), 0), NOERROR);
  WQSCloseDataStreamBlock(&dsb);
  WQSCloseMsg(&m);
}

TEST_F(StreamTest, DeleteRemovesEveryChunkAndTheTable) {
  // Any two of these appends exceed the chunk limit together, so each becomes a chunk of its own.
  const NOTEID id = WriteStream({Pattern(60000), Pattern(60000), Pattern(60000)});
  ASSERT_EQ(ChunkLengths(id).size(), 3u);
  WQSMsg m{};
  ASSERT_EQ(WQSOpenMsgByMsgID(&inq_, id, &m), NOERROR);
  EXPECT_EQ(WQSDeleteDataStreamBlock(&m, WQ_STREAM_BODY), NOERROR);
  for (const char* item : {"WQBody0", "WQBody1", "WQBody2", "WQSDSBArrayWQBody"})
    EXPECT_FALSE(ZDBItemIsPresent(m.hNote, item, 0xFFFF)) << item;
  // Deleting a stream that is not there is harmless.
  EXPECT_EQ(WQSDeleteDataStreamBlock(&m, WQ_STREAM_BODY), NOERROR);
  WQSCloseMsg(&m);
}

// Damage one stored item of a saved stream, then open and read it.
TEST_F(StreamTest, DamagedStreamsFailTheirReadWithAnError) {
  struct Case {
    const char* what;
    void (*damage)(HANDLE note);
    bool openFails;
  };
  // Stores a table of a total and two chunk lengths in place of the real one. It is static so that
  // the lambdas below can use it without a capture, which they need to convert to plain function
  // pointers.
  static const auto replaceTable = [](HANDLE note, DWORD total, DWORD c0, DWORD c1, DWORD used) {
    DynArray* da = DACreate(4, 3);
    DAAddEntry(&da, &total);
    DAAddEntry(&da, &c0);
    DAAddEntry(&da, &c1);
    da->used = used;
    ZDBItemDelete(note, "WQSDSBArrayWQBody", 0xFFFF);
    WQSAppendDynArrayToNote(note, da, "WQSDSBArrayWQBody", "WQSDSBArrayWQBody");
    DADestroy(da);
  };
  // Damage to the table is found when the stream is opened, for example a total of 99999 over
  // chunks of 60000 and 100. Damage to a chunk leaves the table consistent, so the open succeeds
  // and only the read that reaches the chunk can fail.
  const Case cases[] = {
      {"table total disagrees with chunks", [](HANDLE n) { replaceTable(n, 99999, 60000, 100, 3); }, true},
      {"table claims more entries than stored",
       [](HANDLE n) {
         DynArray* da = DACreate(4, 1);
         DWORD v = 0;
         DAAddEntry(&da, &v);
         da->used = 1000;
         ZDBItemDelete(n, "WQSDSBArrayWQBody", 0xFFFF);
         WQSAppendDynArrayToNote(n, da, "WQSDSBArrayWQBody", "WQSDSBArrayWQBody");
         DADestroy(da);
       },
       true},
      {"table cut short",
       [](HANDLE n) {
         const char junk[10] = {};
         ZDBItemDelete(n, "WQSDSBArrayWQBody", 0xFFFF);
         ZDBItemAppend(n, 0, "WQSDSBArrayWQBody", 0xFFFF, WQ_TYPE_USERDATA, junk, sizeof junk);
       },
       true},
      {"table missing", [](HANDLE n) { ZDBItemDelete(n, "WQSDSBArrayWQBody", 0xFFFF); }, true},
      {"chunk shorter than its table entry",
       [](HANDLE n) {
         ZDBItemDelete(n, "WQBody1", 0xFFFF);
         ZDBItemAppend(n, 0, "WQBody1", 0xFFFF, WQ_TYPE_TEXT, "xy", 2);
       },
       false},
      {"chunk missing", [](HANDLE n) { ZDBItemDelete(n, "WQBody1", 0xFFFF); }, false},
  };
  for (const Case& c : cases) {
    const NOTEID id = WriteStream({Pattern(60000), Pattern(1000)});
    HANDLE note = NULLHANDLE;
    ASSERT_EQ(ZDBNoteOpen(inq_.hDB, id, 0, &note), NOERROR);
    c.damage(note);
    // The damage has to be stored before the message is opened again, since the open below works
    // from the database.
    ASSERT_EQ(ZDBNoteUpdate(note, 0), NOERROR);
    ZDBNoteClose(note);

    WQSMsg m{};
    ASSERT_EQ(WQSOpenMsgByMsgID(&inq_, id, &m), NOERROR) << c.what;
    WQSDataStreamBlock dsb{};
    const STATUS openSts = WQSOpenDataStreamBlock(&m, WQ_STREAM_BODY, &dsb);
    if (c.openFails) {
      EXPECT_NE(openSts, NOERROR) << c.what;
    } else {
      ASSERT_EQ(openSts, NOERROR) << c.what;
      // The buffer is larger than the 61000 bytes of the stream, so a single read has to go
      // through the damaged chunk 1.
      std::vector<char> buf(100000);
      WORD state = 1;
      DWORD n = 0;
      EXPECT_NE(WQSGetDataStreamBlock(&m, &dsb, &state, buf.data(), 100000, &n), NOERROR) << c.what;
    }
    WQSCloseDataStreamBlock(&dsb);
    WQSCloseMsg(&m);
  }
}

}  // namespace
