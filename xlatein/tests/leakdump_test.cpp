// The leak dump of the task's allocator: a planted leak of each kind
// (a MIME information record with every field set, parameter and
// other-field lists, raw bytes, a file name, texts) read back as the dump
// shows it.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include <unistd.h>

#include "ic_fixture.h"

namespace {

using ictest::ICTaskTest;

class LeakDump : public ICTaskTest {
 protected:
  void SetUp() override {
    ICTaskTest::SetUp();
    OSSetEnvironmentVariable("MAILRELAY_TRACK_IBLEAKS", "1");
    Begin();
    ASSERT_EQ(ICState(task)->trackLeaks, 1);
  }
  void TearDown() override {
    OSSetEnvironmentVariable("MAILRELAY_TRACK_IBLEAKS", "0");
    ICTaskTest::TearDown();
  }
  char* Text(DWORD type, const char* text) { return ICAllocString(type, task, text); }
  static std::string Addr(const void* p) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%lx", static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(p)));
    return buf;
  }
  // Ends the task, which frees what it allocated itself and dumps the
  // rest to "xlatein.dmp" in the current directory; the dump's text.
  std::string EndAndReadDump() {
    char cwd[4096];
    EXPECT_NE(getcwd(cwd, sizeof cwd), nullptr);
    EXPECT_EQ(chdir(dir.c_str()), 0);
    ICTaskEnd(task);
    begun = false;
    EXPECT_EQ(chdir(cwd), 0);
    return testsupport::ReadFile(dir + "/xlatein.dmp");
  }
};

TEST_F(LeakDump, EachKindOfBlockIsShownAsItsTypeLaysItOut) {
  std::string expect;
  // A parameter list of two nodes and an other-field list of one; each
  // node is a block of its own and is dumped again under its own line.
  auto* p2 = static_cast<MIMEPARAM*>(ICHMallocGSM(MP_PARAM, sizeof(MIMEPARAM), task));
  auto* p1 = static_cast<MIMEPARAM*>(ICHMallocGSM(MP_PARAM, sizeof(MIMEPARAM), task));
  auto* o1 = static_cast<MOTHER*>(ICHMallocGSM(CLONE_MOTHER, sizeof(MOTHER), task));
  auto* m = static_cast<MIMEINFO*>(ICHMallocGSM(MIMEINFO_T, sizeof(MIMEINFO), task));
  ASSERT_TRUE(p1 && p2 && o1 && m);
  p1->next = p2;
  // The nodes' texts are plain strings: the dump holds the planted blocks only.
  p1->pAttrName = const_cast<char*>("boundary");
  p1->pAttrValue = const_cast<char*>("==b1");
  p2->pAttrName = const_cast<char*>("charset");
  p2->pAttrValue = const_cast<char*>("utf-8");
  o1->pFieldName = const_cast<char*>("X-Mailer");
  o1->pFieldValue = const_cast<char*>("Thunderbird");
  m->pOrgVersion = const_cast<char*>("1.0");
  m->pOrgContentType = const_cast<char*>("text/plain; charset=utf-8");
  m->iType = 1;
  m->pContentSubType = const_cast<char*>("plain");
  m->iSubtype = 2;
  m->pMParam = p1;
  m->pCharset = p2;
  m->iAccessType = 3;
  m->iEncapType = 4;
  m->pOrgCTE = const_cast<char*>("quoted-printable");
  m->iEncoding = 5;
  m->pParContentDisp = const_cast<char*>("attachment");
  m->iDisposition = 6;
  const std::string desc(80, 'd');
  m->pOrgContentDesc = const_cast<char*>(desc.c_str());
  m->pOther = o1;
  // Raw bytes (the read buffer), shown quoted and cut at 100 bytes.
  auto* raw = static_cast<BYTE*>(ICHMallocGSM(IO_ALLOC_BUF, 120, task));
  ASSERT_NE(raw, nullptr);
  std::memcpy(raw, "a=b\r\n\x80\x7F", 7);
  std::memset(raw + 7, 'x', 113);
  // A file name: its line only.
  ASSERT_NE(Text(NEW_FILENAME, "report.pdf"), nullptr);
  // A text of a message with a Message-ID, cut at 70 characters.
  char msgId[] = "<leak@x.example>";
  char* const kept = ICState(task)->ms.messageId;
  ICState(task)->ms.messageId = msgId;
  ASSERT_NE(Text(SUBJECT, std::string(90, 'S').c_str()), nullptr);
  ICState(task)->ms.messageId = kept;
  // A block that holds no NUL is shown up to its end only.
  auto* id = static_cast<char*>(ICHMallocGSM(WQID, 5, task));
  ASSERT_NE(id, nullptr);
  std::memcpy(id, "12345", 5);

  const std::string param2 = "*   " + std::to_string(sizeof(MIMEPARAM)) + " 34 MP_PARAM             NULL                \n";
  expect += param2 + " MIMEPARAM::" + Addr(p2) + "\n pAttrName:charset\n pAttrValue:utf-8\n";
  expect += param2 + " MIMEPARAM::" + Addr(p1) +
            "\n pAttrName:boundary\n pAttrValue:==b1\n pAttrName:charset\n pAttrValue:utf-8\n";
  expect += "*   " + std::to_string(sizeof(MOTHER)) + " 55 CLONE_MOTHER         NULL                \n";
  expect += " MOTHER::" + Addr(o1) + "\n pFieldName:X-Mailer\n pFieldValue:Thunderbird\n";
  expect += "*  " + std::to_string(sizeof(MIMEINFO)) + "  8 MIMEINFO             NULL                \n";
  expect += " MIMEINFO::" + Addr(m) +
            "\n pOrgVersion:1.0\n pOrgContentType:text/plain; charset=utf-8\n iType:1\n pContentSubType:plain\n"
            " iSubtype:2\n pMParam:" + Addr(p1) + "\n pBoundary:0\n pCharset:" + Addr(p2) +
            "\n pName:0\n pAccessType:0\n iAccessType:3\n iEncapType:4\n pOrgCTE:quoted-printable\n"
            " iEncoding:5\n pParContentDisp:attachment\n iDisposition:6\n pOrgContentDesc:" +
            std::string(70, 'd') + "\n pOther:" + Addr(o1) + "\n";
  expect += "*  120 10 IO_ALLOC_BUF         NULL                \n a=3Db=0D=0A=80=7F" + std::string(93, 'x') + "\n";
  expect += "*   11 56 NEW_FILENAME         NULL                \n";
  expect += "*   91 25 SUBJECT              <leak@x.example>    \n SUBJECT:" + std::string(70, 'S') + "\n";
  expect += "*    5 27 WQID                 NULL                \n WQID:12345\n";
  EXPECT_EQ(EndAndReadDump(), expect);
  // The dump emptied the list: a later task's end finds nothing to dump.
  const std::string dump = dir + "/xlatein.dmp";
  ASSERT_EQ(unlink(dump.c_str()), 0);
  Begin();
  EndAndReadDump();
  EXPECT_NE(access(dump.c_str(), F_OK), 0);
}

}  // namespace
