// Test fixture of the charset plug-ins (see lpack_fixture.h).
#include "lpack_fixture.h"

#include "codec_oracle.h"

#include <dlfcn.h>
#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

namespace {

// Stands in for the mail layer when a plug-in is tested: it keeps settings in static variables,
// offers them through a services table, and drives the loaded library's slots. Tests set
// configuration variables before building a LoadedModule, because the constructor runs the init
// entry with that table; the guess can be set later, since it is looked up at each call. Helpers
// then wrap test strings in the descriptors, buffers and pointers that the slots expect and hand
// back plain strings and counts. The settings are shared by the whole test program, so one test's
// values last until they are cleared or replaced.
std::map<std::string, std::string>& IniVariables() {
  static std::map<std::string, std::string> variables;
  return variables;
}
int g_guessCode = MTAi18nE_NotMine;
std::int32_t g_guessCSID = 0;
std::string g_guessText;

int Strcmp(const char* a, const char* b) { return strcasecmp(a, b); }

// A name that was never set returns an error and leaves *value alone. The lookup is by exact
// spelling, unlike Strcmp, which ignores case.
int GetIni(const char* name, char** value) {
  auto it = IniVariables().find(name);
  if (it == IniVariables().end()) return MTAi18nE_UnknownConfig;
  *value = static_cast<char*>(std::calloc(1, I18N_INI_VALUE_SIZE));
  // The copy stops one byte short of the zero-filled buffer, so a longer value is cut but still
  // terminated. The fixture keeps no pointer to the buffer, so it passes to the caller.
  std::strncpy(*value, it->second.c_str(), I18N_INI_VALUE_SIZE - 1);
  return MTAi18nE_Success;
}

int Open(MTAi18nDataDesc* desc, MTAi18nDataPipe** pipe) {
  auto* p = static_cast<MTAi18nDataPipe*>(std::calloc(1, sizeof(MTAi18nDataPipe)));
  p->type = desc->type;
  // The pipe borrows the descriptor and its data, so both must outlive the pipe.
  p->desc = desc;
  p->size = desc->size;
  // Any type other than memory is opened as a file, with desc->data read as its path. A failed
  // open frees the pipe and leaves *pipe unset.
  if (desc->type != MTAI18N_DATA_MEMORY) {
    p->file = std::fopen(static_cast<const char*>(desc->data), "rb");
    if (p->file == nullptr) {
      std::free(p);
      return MTAi18nE_FileOpen;
    }
  }
  *pipe = p;
  return MTAi18nE_Success;
}

int Close(MTAi18nDataPipe* pipe) {
  if (pipe->file != nullptr) std::fclose(pipe->file);
  std::free(pipe);
  return MTAi18nE_Success;
}

std::uint32_t Read(void* buffer, std::uint32_t n, MTAi18nDataPipe* pipe) {
  // At most n - 1 bytes are delivered, for files and memory alike, so the last byte of the
  // caller's buffer stays untouched. With n = 4 and 10 bytes left, 3 are copied; n below 2 leaves
  // no room at all.
  if (n < 2) return 0;
  if (pipe->file != nullptr) return static_cast<std::uint32_t>(std::fread(buffer, 1, n - 1, pipe->file));
  std::uint32_t count = pipe->size - pipe->position;
  if (count > n - 1) count = n - 1;
  std::memcpy(buffer, static_cast<const char*>(pipe->desc->data) + pipe->position, count);
  // count is capped by what remains, so position never passes size and the subtraction above
  // cannot wrap.
  pipe->position += count;
  return count;
}

// A file reports its end only after a read has run into it, while memory reports it as soon as the
// position reaches size, at once for empty data.
int Feof(MTAi18nDataPipe* pipe) {
  if (pipe->file != nullptr) return std::feof(pipe->file);
  return pipe->position >= pipe->size;
}

// The text is recorded before the answer is chosen, so a test can inspect what the module passed
// even when the guess fails. *CSID is written only on success.
int Guess(const std::uint8_t* text, std::uint32_t length, std::uint32_t, const char*, std::int32_t* CSID) {
  g_guessText.assign(reinterpret_cast<const char*>(text), length);
  if (g_guessCode == MTAi18nE_Success) *CSID = g_guessCSID;
  return g_guessCode;
}

// Filled by position, so the order must follow the members of I18nSubrtnTbl. A null entry is a
// service the fixture does not offer.
const I18nSubrtnTbl kServices = {
    Strcmp, GetIni, Open, nullptr, Close, nullptr, Read, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, Feof,
    Guess,
};

}  // namespace

void LpackSetIni(const std::string& name, const std::string& value) { IniVariables()[name] = value; }
void LpackClearIni() { IniVariables().clear(); }
void LpackSetGuess(int code, std::int32_t CSID) {
  g_guessCode = code;
  g_guessCSID = CSID;
}
const std::string& LpackLastGuessText() { return g_guessText; }
const I18nSubrtnTbl* LpackTestServices() { return &kServices; }

// The environment variable overrides the directory compiled into the tests. The name "lt" gives
// liblpacklt.so there.
std::string LpackLibraryPath(const std::string& name) {
  const char* bin = std::getenv("MAILRELAY_BIN");
  return std::string(bin ? bin : MAILRELAY_TEST_BIN_DIR) + "/liblpack" + name + ".so";
}

LoadedModule::LoadedModule(const std::string& name, std::uint32_t languageIndex) {
  const std::string path = LpackLibraryPath(name);
  // RTLD_NOW makes an unresolved symbol fail here instead of in the middle of a test, and
  // RTLD_LOCAL keeps one module's symbols from serving another.
  library_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library_ == nullptr) {
    ADD_FAILURE() << "cannot load " << path << ": " << dlerror();
    // A constructor cannot return a result and ADD_FAILURE does not stop the test, so initResult
    // stays -1. Tests check it before they use the slots.
    return;
  }
  auto init = reinterpret_cast<I18nModuleInit>(dlsym(library_, ("MTAi18nInit_" + name).c_str()));
  if (init == nullptr) {
    ADD_FAILURE() << "no init entry in " << path;
    return;
  }
  initResult = init(nullptr, languageIndex, &entry, &kServices, MTAI18N_VERSION);
}

LoadedModule::~LoadedModule() {
  // Terminate runs only after a successful init, and before dlclose, because its code lives in the
  // library being unloaded.
  if (initResult == MTAi18nE_Success && entry.slots.terminate != nullptr) entry.slots.terminate(entry.context);
  if (library_ != nullptr) dlclose(library_);
}

int LoadedModule::Detect(const std::string& data, I18nCharsetInfo* out) {
  // The descriptor takes a writable pointer, so the slot gets a copy that lives until the call
  // returns.
  std::string copy = data;
  MTAi18nDataDesc desc{MTAI18N_DATA_MEMORY, static_cast<std::uint32_t>(copy.size()), copy.data()};
  return entry.slots.detectCS(entry.context, &desc, out);
}

int LoadedModule::CutBody(const std::string& body, std::uint32_t offset, I18nFragment* out) {
  std::string copy = body;
  MTAi18nDataDesc desc{MTAI18N_DATA_MEMORY, static_cast<std::uint32_t>(copy.size()), copy.data()};
  return entry.slots.cutBodyKMBCS(entry.context, &desc, offset, out);
}

namespace {

// The slot receives no length, so the text ends at its first zero byte. The pointer starts at the
// text and is measured after the call; a slot that leaves it in place gives 0.
int CutHeader(I18nCutHeaderSlot slot, void* ctx, const std::string& text, I18nFragment* out, std::size_t* advanced) {
  const auto* start = reinterpret_cast<const std::uint8_t*>(text.c_str());
  const std::uint8_t* p = start;
  const int rc = slot(ctx, &p, out);
  *advanced = static_cast<std::size_t>(p - start);
  return rc;
}

}  // namespace

int LoadedModule::CutHeaderKMBCS(const std::string& text, I18nFragment* out, std::size_t* advanced) {
  return CutHeader(entry.slots.cutHeaderKMBCS, entry.context, text, out, advanced);
}

int LoadedModule::CutHeaderNet(const std::string& text, I18nFragment* out, std::size_t* advanced) {
  return CutHeader(entry.slots.cutHeaderNet, entry.context, text, out, advanced);
}

I18nCharsetInfo LoadedModule::Record(const std::string& name) {
  I18nCharsetInfo record{};
  // A failed lookup does not end the test; the caller goes on with a record that began zeroed.
  EXPECT_EQ(entry.slots.supportCS(entry.context, name.c_str(), &record), MTAi18nE_Success) << name;
  return record;
}

int LoadedModule::Count(const std::string& record, std::uint32_t start, std::uint32_t fold, const std::string& text,
                        std::uint32_t* bytes, bool force, int headerEncoding) {
  I18nFragment fragment{};
  fragment.charset = Record(record);
  // Only the local copy of the record changes, so the module's own record keeps its encoding for
  // later calls.
  if (headerEncoding >= 0) fragment.charset.headerEncoding = headerEncoding;
  *bytes = 0xFFFFFFFFu;
  return entry.slots.countEncodableLen(entry.context, 0, &fragment, start, fold, text.c_str(), bytes, force ? 1 : 0);
}

std::string LoadedModule::ToNet(const std::string& charset, const std::string& kmbcs, int* code) {
  const I18nCharsetInfo record = Record(charset);
  // Room for four bytes per input byte and four more: 3 bytes of text get 16, and empty text still
  // has space for the terminator.
  std::vector<std::uint8_t> dst((kmbcs.size() + 1) * 4);
  std::uint32_t length = 0;
  *code = entry.slots.convertKMBCStoNet(entry.context, &record, reinterpret_cast<const std::uint8_t*>(kmbcs.c_str()),
                                        static_cast<std::uint32_t>(kmbcs.size()), dst.data(),
                                        static_cast<std::uint32_t>(dst.size()), &length);
  if (*code != MTAi18nE_Success) return {};
  // The slot must terminate its output without counting the terminator, so length has to stay
  // below the size of dst.
  EXPECT_EQ(dst[length], 0);
  return std::string(reinterpret_cast<const char*>(dst.data()), length);
}

std::string LoadedModule::ToKMBCS(const std::string& charset, const std::string& net, int* code) {
  const I18nCharsetInfo record = Record(charset);
  std::vector<std::uint8_t> dst(3 * net.size() + 3);
  std::uint32_t length = 0;
  *code = entry.slots.convertNettoKMBCS(entry.context, &record, reinterpret_cast<const std::uint8_t*>(net.c_str()),
                                        static_cast<std::uint32_t>(net.size()), dst.data(),
                                        static_cast<std::uint32_t>(dst.size()), &length);
  if (*code != MTAi18nE_Success) return {};
  EXPECT_EQ(dst[length], 0);
  return std::string(reinterpret_cast<const char*>(dst.data()), length);
}

std::string LoadedModule::Delegate(const std::string& charset, const std::string& line, int* code,
                                   std::int32_t* delegateCSID) {
  I18nDelegateCvtr converter = nullptr;
  // A non-null start value lets the check below show that the slot really cleared it.
  void* aux = reinterpret_cast<void*>(1);
  *code = entry.slots.getDelegateCvtr(entry.context, &converter, &aux, charset.c_str(), delegateCSID);
  if (*code != MTAi18nE_Success) return {};
  EXPECT_EQ(aux, nullptr);
  // *code is reused from here on: a failure can come from the lookup above or from the converter
  // itself, and both return an empty string.
  std::vector<std::uint8_t> dst((line.size() + 1) * 4);
  std::uint32_t length = 0;
  *code = converter(nullptr, line.c_str(), static_cast<std::uint32_t>(line.size()), dst.data(),
                    static_cast<std::uint32_t>(dst.size()), &length);
  if (*code != MTAi18nE_Success) return {};
  return std::string(reinterpret_cast<const char*>(dst.data()), length);
}

// Appending byte by byte keeps zero bytes, which a string literal passed as a C string would lose.
std::string B(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s += static_cast<char>(b);
  return s;
}

std::string HexOf(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  // unsigned char keeps the shift from seeing a negative value: 0x93 gives the indexes 9 and 3.
  for (unsigned char b : bytes) {
    s += kDigits[b >> 4];
    s += kDigits[b & 15];
  }
  return s;
}

std::vector<std::string> PythonTranscode(const char* from, const char* to, const std::vector<std::string>& inputs) {
  std::vector<Bytes> in;
  for (const std::string& s : inputs) in.emplace_back(s.begin(), s.end());
  std::vector<std::string> out;
  for (const std::optional<Bytes>& answer : RunCodecOracle({"transcode", from, to}, in))
    out.push_back(answer ? std::string(answer->begin(), answer->end()) : std::string("!"));
  return out;
}

std::string GroupPairs(const std::string& net, std::uint8_t group) {
  std::string kmbcs;
  for (std::size_t i = 0; i < net.size(); ++i) {
    // A lead byte at the very end has no partner and is copied without a group. With group 0x10,
    // the bytes 41 93 FA become 41 10 93 FA.
    if (static_cast<std::uint8_t>(net[i]) >= 0x80 && i + 1 < net.size()) {
      kmbcs += static_cast<char>(group);
      kmbcs += net.substr(i, 2);
      // Skips the second byte, so a value of 0x80 or more there is not mistaken for another lead
      // byte.
      ++i;
    } else {
      kmbcs += net[i];
    }
  }
  return kmbcs;
}
