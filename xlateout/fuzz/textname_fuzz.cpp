// A libFuzzer target of the outbound conversion's text and name paths:
// arbitrary bytes as a rendered text part (the server's character set)
// through the charset conversion and the text writer, and as an
// attachment name through the part header's name parameter, the
// introduction line and the uuencode begin line.  Checked: no crash or
// hang (the sanitizers and libFuzzer's limits), every converted piece
// within its transfer encoding's limit and encoded whole, no control byte
// but the folding CR LF TAB in a header line, none in a body line but the
// shifts of an ISO-2022 name, no line over 998 bytes.  The task's state
// (every charset plug-in listed) lives in a data directory made at the
// first call.
//
// Input: the first byte picks the path (bit 0: text or name) and the
// message form (bit 1: MIME or text only); the rest is the text or name.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "oc.h"
#include "ocstrings.h"
#include "xo_fuzz_task.h"

namespace {

int g_task = -1;
std::string g_dir;

void Fail(const char* what, const std::string& text) {
  std::fprintf(stderr, "textname_fuzz: %s\n%s\n", what, text.c_str());
  std::abort();
}

// A body line: no control byte but the shifts of an ISO-2022 name (the
// uuencode and introduction lines).
void CheckBodyLine(const char* text, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if ((c < 0x20 && c != 0x1B && c != 0x0E && c != 0x0F) || c == 0x7F)
      Fail("a control byte in a body line", std::string(text, length));
  }
}

// Header text: lines joined by CR LF and a blank or tab, no other control
// byte, none over 998 bytes.
void CheckHeaderText(const std::string& text) {
  size_t line = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\r' && i + 2 < text.size() && text[i + 1] == '\n' && (text[i + 2] == ' ' || text[i + 2] == '\t')) {
      line = 0;
      i += 2;
      continue;
    }
    if ((c < 0x20 && c != '\t') || c == 0x7F) Fail("a control byte in a header line", text);
    if (++line > OC_HEADER_LINE_MAX) Fail("a header line over 998 bytes", text);
  }
}

void Name(const std::string& name) {
  std::string param;
  if (OCAttachNameParam(g_task, name.data(), static_cast<DWORD>(name.size()), &param) == NOERROR) CheckHeaderText(param);
  char line[OC_NAME_LINE_MAX + 1];
  WORD n = 0;
  if (OCAttachNameLine(g_task, name.data(), static_cast<DWORD>(name.size()), line, &n, OC_NAME_LINE_MAX) != NOERROR) return;
  if (n > OC_NAME_LINE_MAX) Fail("a name line too long", std::string(line, n));
  CheckBodyLine(line, n);
  OCUUState uu{};
  uu.name = line;
  uu.nameLen = n;
  BYTE begin[OC_NAME_LINE_MAX + 32];
  DWORD written = 0;
  uuencode_begin(&uu, begin, &written);
  if (written < 2) Fail("no begin line", "");
  CheckBodyLine(reinterpret_cast<const char*>(begin), written - 2);
}

void Text(const std::string& text) {
  OC_CONTEXT* oc = OCContext(g_task);
  OC_MSG_STATE& m = oc->m;
  BFDesc data{kBFDescMemory, static_cast<std::uint32_t>(text.size()), const_cast<char*>(text.data())};
  BPDesc desc{kBPTypePlainText, 0, kBPCharsetNone, 0, nullptr, nullptr, nullptr, nullptr};
  BodyPartListEntry entry{1, &data, &desc};
  auto* node = static_cast<OC_BODY_PART*>(OCMemAlloc(g_task, OC_MT_BODY, sizeof(OC_BODY_PART)));
  if (node == nullptr) std::abort();
  node->include = 1;
  OCMIMEClearHeader(&node->hdr);
  node->hdr.type = OCR_TEXT;
  node->hdr.subtype = OCR_PLAIN;
  node->encoding = OC_ENC_NONE;
  node->entry = &entry;
  if (oc->sw.mime == 0) node->hdr.write = 0;
  m.parts = node;
  m.partCount = 1;
  if (OCi18nCharsetConversion(g_task) == NOERROR) {
    for (OC_BODY_PART* p = m.parts; p != nullptr; p = p->next) {
      const BFDesc* d = p->entry->data;
      if (p->encoding != OC_ENC_NONE && d->size > OCChunkLimit(p->encoding))
        Fail("a piece beyond its encoding's limit", std::string(static_cast<const char*>(d->data), d->size));
      if (oc->sw.mime == 0 && p->encoding != OC_ENC_NONE) Fail("an encoded text in a text-only message", "");
    }
    // The writer encodes each run whole into its buffer (no copies to
    // append to): an encoder that runs out of room fails here.
    for (OC_BODY_PART* p = m.parts; p != nullptr;) {
      OC_BODY_PART* next = nullptr;
      const STATUS err = OCMIMEConvertTextRun(g_task, p, &next);
      if (err != NOERROR) Fail("a text part could not be written", std::to_string(err));
      p = next;
    }
  }
  OCDestroyBodyPartsList(g_task);
}

void Cleanup() {
  if (g_task != -1) OCFreeConversionBuffs(g_task);
  xofuzz::StopTask(g_task, g_dir);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_task = xofuzz::StartTask("xotnfuzz.", {"lt", "jp", "kr", "tw", "cn", "un"}, &g_dir);
  if (OCAllocConversionBuffs(g_task) != NOERROR) std::abort();
  std::atexit(Cleanup);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  OC_CONTEXT* oc = OCContext(g_task);
  oc->sw.mime = (data[0] & 2) ? 0 : 1;
  oc->sw.encoding = oc->sw.mime ? OC_ENC_BASE64 : OC_ENC_UU;
  oc->m.chunkLimit = OCChunkLimit(oc->sw.encoding);
  const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  if (data[0] & 1) Name(rest.substr(0, 0xFFFF));
  else Text(rest);
  return 0;
}
