// MIME header values into MIMEINFO records: types, subtypes, parameters,
// encodings, versions and dispositions with their statuses.
#include <gtest/gtest.h>

#include <string>

#include "ctx_test_fixture.h"
#include "ic.h"
#include "mta_ctx.h"

namespace {

// Each test works on one record, mi, which belongs to the task context. Fresh() swaps it for a new
// one between parses, so no value of an earlier row can satisfy a later check.
class Mime : public FrameworkEnv {
 protected:
  MTATaskCookie root = NULLTASKCONTEXT;
  MTATaskCookie task = NULLTASKCONTEXT;
  MIMEINFO* mi = nullptr;
  void SetUp() override {
    FrameworkEnv::SetUp();
    CreateBlock(4);
    ASSERT_EQ(MTACreateCTX(NULLTASKCONTEXT, "MAILRELAY", &root), NOERROR);
    ASSERT_EQ(MTACreateCTX(root, "xlatein", &task), NOERROR);
    Fresh();
  }
  void TearDown() override {
    // The record is freed while its task context still exists, before the base class takes the
    // environment down.
    mime_info_free(task, mi);
    FrameworkEnv::TearDown();
  }
  void Fresh() {
    // On the first call, from SetUp(), mi is still null, so mime_info_free has to accept a null
    // record.
    mime_info_free(task, mi);
    mi = static_cast<MIMEINFO*>(ICHMallocGSM(MIMEINFO_T, sizeof(MIMEINFO), task));
  }
  // A missing parameter and one without a value both read as "(none)"; an empty value would read
  // as "" and so stays distinct.
  static std::string Val(const MIMEPARAM* p) { return p && p->pAttrValue ? p->pAttrValue : "(none)"; }
};

TEST_F(Mime, ContentTypes) {
  // A status other than 0 does not mean an empty record: "text" reports 14231 and still gets type
  // 1, subtype 1. After the empty charset the name is not taken, while after "=x" the charset that
  // follows is. A path in a name is cut to its last part, and a boundary is kept for multipart but
  // not for text/plain.
  struct {
    const char* value;
    STATUS status;
    int type, subtype;
    const char* charset;
    const char* boundary;
    const char* name;
  } rows[] = {
      {"Text/PLAIN; charset=\"ISO-8859-1\" (comment)", 0, 1, 1, "ISO-8859-1", "(none)", "(none)"},
      {"text", 14231, 1, 1, "(none)", "(none)", "(none)"},
      {"foo/bar", 0, 8, 22, "(none)", "(none)", "(none)"},
      {"", 14230, 4, 9, "(none)", "(none)", "(none)"},
      {"multipart/mixed", 14239, 2, 2, "(none)", "(none)", "(none)"},
      {"multipart/mixed; boundary=\"=_a b\"", 0, 2, 2, "(none)", "=_a b", "(none)"},
      {"text/plain; boundary=x", 0, 1, 1, "(none)", "(none)", "(none)"},
      {"application/octet-stream; name=\"C:\\\\dir\\\\file.doc\"", 0, 4, 9, "(none)", "(none)", "file.doc"},
      {"application/octet-stream; name=\"dir/a<b\"", 0, 4, 9, "(none)", "(none)", "(none)"},
      {"text/plain; charset=\"\"; name=a.txt", 14236, 1, 1, "(none)", "(none)", "(none)"},
      {"text/plain; =x; charset=us-ascii", 14233, 1, 1, "us-ascii", "(none)", "(none)"},
      {"text/plain; charset us-ascii", 14234, 1, 1, "(none)", "(none)", "(none)"},
      {"text/plain; x-korvel-encap=", 0, 1, 1, "(none)", "(none)", "(none)"},
      {"text/plain; charset=a b", 14238, 1, 1, "a", "(none)", "(none)"},
  };
  for (auto& r : rows) {
    Fresh();
    EXPECT_EQ(mime_parse_content_type(task, r.value, mi), r.status) << r.value;
    EXPECT_EQ(mi->iType, r.type) << r.value;
    EXPECT_EQ(mi->iSubtype, r.subtype) << r.value;
    EXPECT_EQ(Val(mi->pCharset), r.charset) << r.value;
    EXPECT_EQ(Val(mi->pBoundary), r.boundary) << r.value;
    EXPECT_EQ(Val(mi->pName), r.name) << r.value;
  }
  Fresh();
  ASSERT_EQ(mime_parse_content_type(task, "multipart/alternative; boundary=b; x-korvel-encap=encap3", mi), 0);
  // The number is taken from the value "encap3".
  EXPECT_EQ(mi->iEncapType, 3);
}

TEST_F(Mime, VersionsEncodingsDispositions) {
  struct {
    const char* value;
    STATUS status;
    // Whether the original version text is stored in the record: it is dropped for "2.0" but kept
    // for "1.0 x", although both report a status.
    bool kept;
  } versions[] = {{"1.0 (produced by x)", 0, true}, {"2.0", TXT_MIME_VERSION_OTHER_THAN.number, false}, {"", TXT_EMPTY_HEADER_VALUE.number, true}, {"1.0 x", TXT_TEXT_AFTER_HEADER_VALUE.number, true}};
  for (auto& v : versions) {
    Fresh();
    EXPECT_EQ(mime_parse_version(task, v.value, mi), v.status) << v.value;
    EXPECT_EQ(mi->pOrgVersion != nullptr, v.kept) << v.value;
  }
  struct {
    const char* value;
    STATUS status;
    // Extra text after the value leaves the encoding at 0 even though "base64" itself is known,
    // whereas an unknown name is accepted with status 0 and gets 7. Case does not matter.
    int encoding;
  } encodings[] = {{"X-UUENCODE", 0, 6}, {"base64", 0, 3}, {"base64 extra", TXT_TEXT_AFTER_HEADER_VALUE.number, 0}, {"", TXT_EMPTY_HEADER_VALUE.number, 0},
                   {"Quoted-Printable", 0, 5}, {"x-unknown", 0, 7}};
  for (auto& e : encodings) {
    Fresh();
    EXPECT_EQ(mime_parse_transfer_encoding(task, e.value, mi), e.status) << e.value;
    EXPECT_EQ(mi->iEncoding, e.encoding) << e.value;
  }
  Fresh();
  EXPECT_EQ(mime_parse_content_disposition(task, "attachment; filename=\"a b.txt\"", mi), 0);
  EXPECT_EQ(mi->iDisposition, 1);
  // The filename parameter fills the same field as the name parameter of Content-Type.
  EXPECT_EQ(Val(mi->pName), "a b.txt");
  Fresh();
  ASSERT_EQ(mime_parse_content_type(task, "text/plain; name=typed.txt", mi), 0);
  EXPECT_EQ(mime_parse_content_disposition(task, "inline; filename=other.txt", mi), 0);
  EXPECT_EQ(mi->iDisposition, 2);
  // A name already set by Content-Type wins over the filename of a later disposition, while the
  // disposition itself is still recorded.
  EXPECT_EQ(Val(mi->pName), "typed.txt");
  // A repeated Content-Type replaces the earlier one.
  Fresh();
  ASSERT_EQ(mime_parse_content_type(task, "text/html; charset=utf-8", mi), 0);
  ASSERT_EQ(mime_parse_content_type(task, "image/gif", mi), 0);
  EXPECT_EQ(mi->iType, 5);
  // The earlier charset has to go with the earlier type; merging the two would leave an image
  // marked as utf-8.
  EXPECT_EQ(mi->pCharset, nullptr);
  // The clone owns its parameters.
  Fresh();
  ASSERT_EQ(mime_parse_content_type(task, "multipart/mixed; boundary=zz; charset=x", mi), 0);
  MIMEINFO* c = ICCloneMIMEINFO(task, mi);
  ASSERT_NE(c, nullptr);
  // Frees the original before the clone is read, so a clone that only shared the parameter
  // pointers would now point at freed memory.
  Fresh();
  EXPECT_EQ(Val(c->pBoundary), "zz");
  EXPECT_EQ(Val(c->pCharset), "x");
  // TearDown() frees only mi, so the clone is released here.
  mime_info_free(task, c);
}

}  // namespace
