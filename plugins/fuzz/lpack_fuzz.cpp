// libFuzzer driver for the six charset modules: the first byte picks the
// module and whether it is language 0; the rest is data for detection and
// raw inbound header text cut as the layer cuts it (each claimed run
// converted by the module's converters and delegates), then the same
// bytes as KMBCS through the outbound cutters and the measuring.  Every
// slot must answer a known code, claim runs inside the text and always
// get on; no crash, no read or write out of bounds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "i18n_skeleton.h"

extern "C" {
// Drives one charset module per input against stub services and calls abort when an answer breaks
// the slot contract. LLVMFuzzerTestOneInput sets g_guess before init, since the module gets that
// value only through the Guess service, then has init fill the I18nLangEntry whose slots and
// context the later steps use. CutHeaderText walks a header text and, for the inbound pass, hands
// each claimed run to ConvertRun, which tries the converters and the delegate. A pipe lives from
// Open to Close, and terminate follows the last slot call.
int MTAi18nInit_jp(MTAi18nHandle*, std::uint32_t, I18nLangEntry*, const I18nSubrtnTbl*, const char*);
int MTAi18nInit_kr(MTAi18nHandle*, std::uint32_t, I18nLangEntry*, const I18nSubrtnTbl*, const char*);
int MTAi18nInit_tw(MTAi18nHandle*, std::uint32_t, I18nLangEntry*, const I18nSubrtnTbl*, const char*);
int MTAi18nInit_cn(MTAi18nHandle*, std::uint32_t, I18nLangEntry*, const I18nSubrtnTbl*, const char*);
int MTAi18nInit_lt(MTAi18nHandle*, std::uint32_t, I18nLangEntry*, const I18nSubrtnTbl*, const char*);
int MTAi18nInit_un(MTAi18nHandle*, std::uint32_t, I18nLangEntry*, const I18nSubrtnTbl*, const char*);
}

namespace {

// Set afresh from the selector on each input, so an input replays the same way whatever ran before
// it.
std::int32_t g_guess = 0;

// Folds A to Z only. Testing x alone for the end is enough, because a shorter name already differs
// from the longer one at its NUL.
int Strcmp(const char* a, const char* b) {
  for (;; ++a, ++b) {
    const int x = (*a >= 'A' && *a <= 'Z') ? *a + 32 : *a;
    const int y = (*b >= 'A' && *b <= 'Z') ? *b + 32 : *b;
    if (x != y || x == 0) return x - y;
  }
}
int NoIni(const char*, char**) { return MTAi18nE_UnknownConfig; }
// The zeroed allocation starts position at 0. Close frees the pipe, while the data behind desc
// stays the caller's.
int Open(MTAi18nDataDesc* desc, MTAi18nDataPipe** pipe) {
  auto* p = static_cast<MTAi18nDataPipe*>(std::calloc(1, sizeof(MTAi18nDataPipe)));
  p->desc = desc;
  p->size = desc->size;
  *pipe = p;
  return MTAi18nE_Success;
}
int Close(MTAi18nDataPipe* pipe) {
  std::free(pipe);
  return MTAi18nE_Success;
}
// Keeps to the service's limit of n - 1 bytes and writes no NUL: 600 bytes read with n = 512
// arrive as 511, then 89, then 0.
std::uint32_t Read(void* buffer, std::uint32_t n, MTAi18nDataPipe* pipe) {
  if (n < 2) return 0;
  std::uint32_t count = pipe->size - pipe->position;
  if (count > n - 1) count = n - 1;
  std::memcpy(buffer, static_cast<const char*>(pipe->desc->data) + pipe->position, count);
  pipe->position += count;
  return count;
}
int Feof(MTAi18nDataPipe* pipe) { return pipe->position >= pipe->size; }
int Guess(const std::uint8_t* text, std::uint32_t length, std::uint32_t, const char*, std::int32_t* CSID) {
  if (text == nullptr || length == 0) return MTAi18nE_NotMine;
  *CSID = g_guess;
  return MTAi18nE_Success;
}

// The entries are positional, so each function must stay at the place of its member in
// I18nSubrtnTbl. A null entry is a service that no module may call under this driver.
const I18nSubrtnTbl kServices = {Strcmp,  NoIni,   Open,    nullptr, Close,   nullptr, Read, nullptr,
                                 nullptr, nullptr, nullptr, nullptr, nullptr, Feof,    Guess};

// The order decides which module a saved input exercises; moving an entry changes what existing
// inputs test.
const I18nModuleInit kInits[] = {MTAi18nInit_jp, MTAi18nInit_kr, MTAi18nInit_tw,
                                 MTAi18nInit_cn, MTAi18nInit_lt, MTAi18nInit_un};
const std::int32_t kGuesses[] = {CSID_BIG5, CSID_EUCTW, CSID_ASCII, CSID_GB};

bool Known(int code) { return code >= 0 && code <= MTAI18N_LAST_ERROR; }

// Converts one claimed run through the module's converter and delegate.
void ConvertRun(const I18nLangEntry& entry, const I18nCharsetInfo& charset, const std::string& run) {
  const std::uint32_t n = static_cast<std::uint32_t>(run.size());
  const auto* src = reinterpret_cast<const std::uint8_t*>(run.c_str());
  if (entry.slots.convertNettoKMBCS != nullptr) {
    // Success needs a length below the buffer size, which leaves one byte for the NUL: a run of 4
    // bytes gets 15, so the result may have at most 14.
    std::vector<std::uint8_t> dst(3 * n + 3);
    std::uint32_t length = 0;
    const int rc = entry.slots.convertNettoKMBCS(entry.context, &charset, src, n, dst.data(),
                                                 static_cast<std::uint32_t>(dst.size()), &length);
    if (!Known(rc) || (rc == 0 && length >= dst.size())) std::abort();
    // Only a successful result is converted back, and it need not equal the run: just the code and
    // the length are checked.
    if (rc == 0 && entry.slots.convertKMBCStoNet != nullptr) {
      std::vector<std::uint8_t> back((length + 1) * 4);
      std::uint32_t backLength = 0;
      const int again = entry.slots.convertKMBCStoNet(entry.context, &charset, dst.data(), length, back.data(),
                                                      static_cast<std::uint32_t>(back.size()), &backLength);
      if (!Known(again) || (again == 0 && backLength >= back.size())) std::abort();
    }
  }
  if (entry.slots.getDelegateCvtr != nullptr) {
    I18nDelegateCvtr converter = nullptr;
    // A nonzero answer skips the delegate step and does not count as a failure.
    if (entry.slots.getDelegateCvtr(entry.context, &converter, nullptr, charset.name, nullptr) == 0) {
      std::vector<std::uint8_t> dst((n + 1) * 4);
      std::uint32_t length = 0;
      if (converter(nullptr, run.c_str(), n, dst.data(), static_cast<std::uint32_t>(dst.size()), &length) != 0)
        std::abort();  // the layer's destination always holds the result
    }
  }
}

// Cuts NUL-terminated text with a header cutter as the layer does.
void CutHeaderText(const I18nLangEntry& entry, I18nCutHeaderSlot cut, const std::string& text, bool convert) {
  const auto* begin = reinterpret_cast<const std::uint8_t*>(text.c_str());
  const std::uint8_t* end = begin + std::strlen(text.c_str());
  const std::uint8_t* p = begin;
  while (p < end) {
    const std::uint8_t* at = p;
    I18nFragment fragment{};
    const int rc = cut(entry.context, &p, &fragment);
    // A cutter that declines must leave p where it was. Stepping one byte here lets the walk go on
    // even when nothing is claimed.
    if (rc == MTAi18nE_NotMine) {
      if (p != at) std::abort();
      ++p;
      continue;
    }
    if (!Known(rc)) std::abort();
    if (rc != 0) return;
    if (p <= at || p > end) std::abort();
    // A length of 0 stands for a run that reaches the end. With at 4 bytes before end it becomes
    // 4, and p must then have moved by exactly 4.
    const std::size_t length = fragment.length == 0 ? static_cast<std::size_t>(end - at) : fragment.length;
    if (length != static_cast<std::size_t>(p - at)) std::abort();
    // Copying the run gives it a NUL of its own, so the converters see where it ends instead of
    // the text that follows.
    if (convert) ConvertRun(entry, fragment.charset, std::string(reinterpret_cast<const char*>(at), length));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t selector = data[0];
  std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  // Bits 0-2 of the selector pick the module, bit 3 the language index and bits 4-5 the guess.
  // 0x2B gives module 3 (cn), index 1 and guess 2 (CSID_ASCII); module values 6 and 7 wrap round
  // to jp and kr.
  g_guess = kGuesses[(selector >> 4) & 3];
  I18nLangEntry entry{};
  const I18nModuleInit init = kInits[(selector & 7) % 6];
  if (init(nullptr, (selector & 8) ? 1 : 0, &entry, &kServices, MTAI18N_VERSION) != 0) std::abort();

  // Inbound: detection over the data, then its text as a raw header.
  MTAi18nDataDesc desc{MTAI18N_DATA_MEMORY, static_cast<std::uint32_t>(bytes.size()), bytes.data()};
  I18nCharsetInfo detected{};
  const int found = entry.slots.detectCS(entry.context, &desc, &detected);
  if (found != 0 && found != MTAi18nE_NotMine) std::abort();
  // The name must hold a NUL within its array, or reading it as a C string would run past the
  // record.
  if (found == 0 && std::memchr(detected.name, 0, sizeof detected.name) == nullptr) std::abort();
  CutHeaderText(entry, entry.slots.cutHeaderNet, bytes, true);

  // Outbound: the same bytes as a KMBCS body and header.
  for (std::uint32_t offset = 0; offset < desc.size;) {
    I18nFragment fragment{};
    const int rc = entry.slots.cutBodyKMBCS(entry.context, &desc, offset, &fragment);
    if (!Known(rc)) std::abort();
    // A refusal moves on by one byte, so the loop ends even if the cutter never claims a run.
    if (rc != 0) {
      ++offset;
      continue;
    }
    // Comparing with desc.size - offset cannot wrap, since offset is below the size here; offset +
    // length could.
    if (fragment.start != offset || fragment.length == 0 || fragment.length > desc.size - offset) std::abort();
    offset += fragment.length;
  }
  CutHeaderText(entry, entry.slots.cutHeaderKMBCS, bytes, false);
  // Ends the copy at the first NUL, so that text.size() is the length the measuring slot sees and
  // a fair limit for taken.
  const std::string text = bytes.c_str();
  I18nFragment fragment{};
  entry.slots.getDefaultCS(entry.context, &fragment.charset);
  for (std::int32_t encoding = 0; encoding <= 4; ++encoding) {
    fragment.charset.headerEncoding = encoding;
    // With start 8, folds 0 and 7 give negative room (-8 and -1). The step of 7 alternates odd and
    // even folds, so force is on for every second one.
    for (std::uint32_t fold = 0; fold < 80; fold += 7) {
      std::uint32_t taken = 0;
      const int rc = entry.slots.countEncodableLen(entry.context, 0, &fragment, 8, fold, text.c_str(), &taken, fold & 1);
      if (!Known(rc) || (rc == 0 && taken > text.size())) std::abort();
    }
  }
  entry.slots.terminate(entry.context);
  return 0;
}
