// The memory layer's debug facilities: guarded blocks, the dictionary of
// tracked objects, the status texts and messages, and the output streams.
#include "cmemdebug.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

namespace {

// From a block's start to its client bytes: the record and the leading
// guard, rounded so that the client bytes are aligned as malloc's are.
constexpr std::size_t kClientAlignment = alignof(std::max_align_t);
// Rounds record plus guard up to a multiple of the alignment. With an alignment of 16, a record of
// 40 bytes would give (40 + 4 + 15) / 16 * 16 = 48: the guard fills bytes 44 to 47 and the client
// starts at 48.
constexpr std::size_t kHeaderDistance =
    (sizeof(DebugPointer) + DebugPointer::kGuardSize + kClientAlignment - 1) / kClientAlignment * kClientAlignment;
constexpr const char* kExitWithoutDeinit = "cMem error: Process exiting without cMemDeinit() being called\n";

std::mutex outputLock;  // guards the output's creation and end
Output* output = nullptr;

// Runs at normal process exit. A non-null output means that Output::end was not called since the
// output was last created, as end sets the pointer back to null.
void WarnAtExit() {
  std::lock_guard<std::mutex> g(outputLock);
  if (!output) return;
  output->stream().write(kExitWithoutDeinit);
  output->stream().flush();
}

// Keeps the hash taken at insertion outside the object, so that a later change of the object shows
// as a difference. The object is not owned.
struct Pair : Collectable {
  Pair(const DebugCommon* object, std::uintptr_t hash) : object(object), hash(hash) {}
  const DebugCommon* object;
  std::uintptr_t hash;
};

// Compares addresses, not hashes, so an object whose fields were changed is still found, and the
// address is not dereferenced.
const Pair* FindPair(const List& pairs, const DebugCommon* object) {
  ListIterator next(pairs);
  while (Collectable* c = next()) {
    auto* pair = static_cast<Pair*>(c);
    if (pair->object == object) return pair;
  }
  return nullptr;
}

}  // namespace

bool DefaultStream::flush() { return std::fflush(stderr) == 0; }
bool DefaultStream::write(std::string_view text) { return std::fwrite(text.data(), 1, text.size(), stderr) == text.size(); }

FileStream::FileStream(const char* name) : file_(std::fopen(name ? name : kDefaultName, "a")) {}
FileStream::~FileStream() {
  if (file_) std::fclose(file_);
}
bool FileStream::flush() { return file_ && std::fflush(file_) == 0; }
bool FileStream::write(std::string_view text) {
  return file_ && std::fwrite(text.data(), 1, text.size(), file_) == text.size();
}

Output& Output::instance() {
  std::lock_guard<std::mutex> g(outputLock);
  if (!output) {
    static bool warnRegistered = false;
    // The flag stays false when atexit refuses, so the next creation tries again; an output made
    // anew after end does not register a second time.
    if (!warnRegistered) warnRegistered = std::atexit(WarnAtExit) == 0;
    output = new Output;
  }
  return *output;
}

void Output::end() {
  std::lock_guard<std::mutex> g(outputLock);
  if (!output) return;
  // Output has no destructor that frees the file stream, so it must be closed before the delete.
  // References obtained from instance() dangle afterwards.
  output->close();
  delete output;
  output = nullptr;
}

bool Output::open(const char* fileName) {
  // The old file goes first, so after a failed open there is no file at all and stream() yields
  // standard error.
  close();
  file_ = new (std::nothrow) FileStream(fileName);
  if (file_ && file_->isGood()) return true;
  close();
  return false;
}

bool Output::close() {
  if (!file_) return false;
  delete file_;
  file_ = nullptr;
  return true;
}

fwStream& Output::stream() {
  if (file_ && file_->isGood()) return *file_;
  return default_;
}

std::uintptr_t DebugCommon::hash() const {
  return reinterpret_cast<std::uintptr_t>(file_) ^ static_cast<std::uintptr_t>(line_) ^ attribute_ ^ signature_ ^
         size_ ^ type_;
}

void DebugCommon::prettyPrint(fwStream& out) const {
  std::string text = "DebugCommon: \n";
  text += std::string("Type: ") + (type_ == kDebugTypeHandle ? "handle" : "pointer") + "\n";
  text += "Size: " + std::to_string(size_) + "\n";
  text += std::string("File: ") + (file_ ? file_ : "") + "\n";
  text += "Line: " + std::to_string(line_) + "\n";
  text += std::string("Signature: ") + Error::aSignature[signature_ < kSigCount ? signature_ : kSigUnknown] + "\n";
  text += "Memory Attribute: " + std::to_string(attribute_) + "\n";
  out.write(text);
}

// The first argument, the record's own size, is ignored in favour of the total with guards and
// client bytes. Because the function is noexcept, a null result makes the new expression skip the
// constructor and yield null, which create tests.
void* DebugPointer::operator new(std::size_t, std::size_t total) noexcept { return std::malloc(total); }
void DebugPointer::operator delete(void* block) { std::free(block); }
void DebugPointer::operator delete(void* block, std::size_t) { std::free(block); }

DebugPointer* DebugPointer::create(std::uint32_t size, const char* file, int line, eMemAttr attribute,
                                   CMEMSIGNATURE signature) {
  const std::size_t total = kHeaderDistance + size + kGuardSize;
  DebugPointer* p = new (total) DebugPointer(file, line, attribute, signature, size, kDebugTypePointer);
  if (!p) return nullptr;
  auto* client = static_cast<unsigned char*>(p->clientPointer());
  // The guards touch the client bytes on both sides, with any padding before the leading one, so a
  // write one byte past either end lands in a guard.
  std::memset(client - kGuardSize, ucGuardByte, kGuardSize);
  std::memset(client + size, ucGuardByte, kGuardSize);
  if (attribute & kMemZeroInit) std::memset(client, 0, size);
  return p;
}

void* DebugPointer::clientPointer() { return reinterpret_cast<unsigned char*>(this) + kHeaderDistance; }

DebugPointer* DebugPointer::fromClientPointer(void* client) {
  return reinterpret_cast<DebugPointer*>(static_cast<unsigned char*>(client) - kHeaderDistance);
}

const unsigned char* DebugPointer::leadingGuard() const {
  return reinterpret_cast<const unsigned char*>(this) + kHeaderDistance - kGuardSize;
}

int DebugPointer::checkArrayBounds() const {
  const unsigned char* lead = leadingGuard();
  // The trailing guard is located through size_, so the result means something only while the
  // record is intact; DebugDictionary::status compares the hash before it asks for this check.
  const unsigned char* trail = lead + kGuardSize + size_;
  for (std::size_t i = 0; i < kGuardSize; ++i)
    if (lead[i] != ucGuardByte || trail[i] != ucGuardByte) return kMemArrayBound;
  return 0;
}

void DebugPointer::prettyPrint(fwStream& out) const {
  out.write("DebugPointer: ");
  DebugCommon::prettyPrint(out);
}

DebugDictionary::~DebugDictionary() { pairs_.clearAndDestroy(); }

bool DebugDictionary::insert(const DebugCommon* object) {
  auto* pair = new (std::nothrow) Pair(object, object->hash());
  if (pair && pairs_.insert(pair)) return true;
  // Reached with a null pair or with one the list did not take; delete does nothing on null.
  delete pair;
  return false;
}

bool DebugDictionary::remove(const DebugCommon* object) {
  const Pair* pair = FindPair(pairs_, object);
  if (!pair) return false;
  pairs_.remove(pair);
  delete pair;
  return true;
}

int DebugDictionary::containsValid(const DebugCommon* object) const {
  // The lookup comes before the hashing, so an address that is not tracked is reported without
  // being dereferenced.
  const Pair* pair = FindPair(pairs_, object);
  if (!pair) return kMemUnallocated;
  return pair->hash == object->hash() ? 0 : kMemCorrupted;
}

// Reads the tracked objects themselves, so an object must be removed from the dictionary before
// its memory is freed.
int DebugDictionary::status() const {
  ListIterator next(pairs_);
  while (Collectable* c = next()) {
    auto* pair = static_cast<Pair*>(c);
    if (pair->hash != pair->object->hash()) return kMemCorrupted;
    if (int bounds = pair->object->checkArrayBounds(); bounds != 0) return bounds;
  }
  return 0;
}

std::string ErrorInfo::statusText() const {
  switch (status) {
    case kMemAlreadyInit: return "Initialized a second time without an intervening cMemDeinit() ";
    case kMemAllocatedTwice: return "Pointer or handle allocated a second time ";
    case kMemArrayBound: return "Array bounds overrun on allocation of ";
    case kMemCorrupted: return "Corrupted pointer or handle at address: ";
    case kMemFailed: return "Function failed ";
    case kMemInvalidArg: return "Invalid pointer or handle";
    case kMemNotInit: return "Attempt to use cMem library before initialization";
    case kMemNotFreed: return " bytes not freed.  ";
    case kMemOutOfMemory: return "Out of memory";
    case kMemUnallocated: return "Unallocated pointer or handle";
    case kMemFreeFailed: return "Attempt to free memory with GlobalFree() (Win16 and Win32) failed";
    case kMemLockFailed: return "Attempt to lock memory failed";
    case kMemNullOverwritten: return "The address at null was overwritten";
    case kMemHeapCorrupt: return "The heap is corrupt";
    default: return "Unknown status code: " + std::to_string(status);
  }
}

std::string ErrorInfoArrayBound::statusText() const {
  return ErrorInfo::statusText() + std::to_string(size) + " bytes";
}

std::string ErrorInfoNotFreed::statusText() const {
  // Room for "0x", two hex digits a byte and the terminating null. The array hides the member of
  // the same name, hence this->value below. A handle 0x10001 of 64 bytes gives "64 bytes not
  // freed.  Handle value: 0x10001".
  char value[2 + 2 * sizeof(std::uintptr_t) + 1];
  std::snprintf(value, sizeof value, "0x%lx", static_cast<unsigned long>(this->value));
  return std::to_string(size) + ErrorInfo::statusText() + (type == kDebugTypeHandle ? "Handle value: " : "Pointer: ") +
         value;
}

std::string ErrorInfoCorrupted::statusText() const {
  char text[2 + 2 * sizeof(void*) + 1];
  std::snprintf(text, sizeof text, "%p", address);
  return ErrorInfo::statusText() + text;
}

// Indexed by CMEMSIGNATURE, so the order must follow the enum. A number added there without a text
// here would leave a null entry, from which message cannot build a string.
const char* const Error::aSignature[kSigCount] = {
    "Unknown function",    "cMemIsInitialized()", "cMemDebugStatus()",   "cMemDebugClose()",
    "cMemDebugFileOpen()", "cMemDebugFileClose()", "cMemInit()",         "cMemDeinit()",
    "cMemAlloc()",         "cMemRealloc()",       "cMemFree()",          "cMemHandleAlloc()",
    "cMemHandleRealloc()", "cMemHandleFree()",    "cMemHandleLock()",    "cMemHandleUnlock()",
};

std::string Error::message(const ErrorInfo& info) {
  const char* name = aSignature[info.signature < kSigCount ? info.signature : kSigUnknown];
  return std::string("cMem detects error in ") + name + ":\n" + info.statusText() + " in " +
         (info.file ? info.file : "") + " line " + std::to_string(info.line) + ".";
}

// Fetching the stream creates the output when there is none, which also arms the message at exit
// until Output::end is called.
void Error::printMessage(const ErrorInfo& info) {
  fwStream& out = Output::instance().stream();
  out.write(message(info) + "\n");
  out.flush();
}
