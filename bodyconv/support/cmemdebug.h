// The memory layer's debug facilities: tracked blocks between guard bytes,
// a dictionary of tracked objects that notices changed and overrun ones,
// the names of the API functions, formatted error messages, and their
// output to standard error or a file.  The layer never runs in debug mode
// here (its initialisation clears the flag), so nothing calls these; they
// stand ready with their contracts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "clist.h"
#include "cmem.h"

// The API functions, numbered for messages.
enum CMEMSIGNATURE : std::uint32_t {
  kSigUnknown = 0,
  kSigIsInitialized,
  kSigDebugStatus,
  kSigDebugClose,
  kSigDebugFileOpen,
  kSigDebugFileClose,
  kSigInit,
  kSigDeinit,
  kSigAlloc,
  kSigRealloc,
  kSigFree,
  kSigHandleAlloc,
  kSigHandleRealloc,
  kSigHandleFree,
  kSigHandleLock,
  kSigHandleUnlock,
  kSigCount
};

enum DEBUGTYPE : std::uint32_t { kDebugTypePointer = 0, kDebugTypeHandle = 1 };

// An output stream of the messages.
class fwStream {
 public:
  virtual ~fwStream() = default;
  virtual bool isGood() const = 0;
  virtual bool flush() = 0;
  virtual bool write(std::string_view text) = 0;
};

// Standard error.
class DefaultStream : public fwStream {
 public:
  bool isGood() const override { return true; }
  bool flush() override;
  bool write(std::string_view text) override;
};

// A file, appended to; not good when it cannot be opened.
class FileStream : public fwStream {
 public:
  static constexpr const char* kDefaultName = "cmem.log";
  explicit FileStream(const char* name = kDefaultName);
  ~FileStream() override;
  FileStream(const FileStream&) = delete;
  FileStream& operator=(const FileStream&) = delete;
  bool isGood() const override { return file_ != nullptr; }
  bool flush() override;
  bool write(std::string_view text) override;

 private:
  std::FILE* file_;
};

// The process's message output: standard error and an optional file.  A
// process that ends while it exists (the layer was not ended) says so.
class Output {
 public:
  static Output& instance();
  // Ends the output (the layer's end in debug mode); the file is closed.
  static void end();
  // Opens the file stream (null: the default name); false when it cannot.
  bool open(const char* fileName);
  // Closes the file stream; false when none was open.
  bool close();
  // The file stream when it is good, else standard error.
  fwStream& stream();

 private:
  Output() = default;
  DefaultStream default_;
  FileStream* file_ = nullptr;
};

// Base of a tracked allocation: where and by which call it was made.
class DebugCommon : public Collectable {
 public:
  static constexpr unsigned char ucGuardByte = 0xAA;
  DebugCommon(const char* file, int line, eMemAttr attribute, CMEMSIGNATURE signature, std::uint32_t size,
              DEBUGTYPE type)
      : file_(file), line_(line), attribute_(attribute), signature_(signature), size_(size), type_(type) {}
  // The exclusive-or of the six fields.
  std::uintptr_t hash() const;
  // 0, or 1283 when a guard byte was overwritten.
  virtual int checkArrayBounds() const { return 0; }
  virtual bool isValid() const { return checkArrayBounds() == 0; }
  // "DebugCommon: " and the labelled fields, one a line.
  virtual void prettyPrint(fwStream& out) const;

 protected:
  const char* file_;
  int line_;
  eMemAttr attribute_;
  CMEMSIGNATURE signature_;
  std::uint32_t size_;
  DEBUGTYPE type_;
};

// A tracked block of memory: the record, four guard bytes, the client's
// bytes and four guard bytes, in one allocation.
class DebugPointer : public DebugCommon {
 public:
  static constexpr std::size_t kGuardSize = 4;
  // A new block of `size` client bytes (zeroed with kMemZeroInit); null
  // when there is no memory.  `delete` frees it.
  static DebugPointer* create(std::uint32_t size, const char* file, int line, eMemAttr attribute,
                              CMEMSIGNATURE signature);
  static void operator delete(void* block);
  // The address after the leading guard.
  void* clientPointer();
  // The block of a client pointer made by create.
  static DebugPointer* fromClientPointer(void* client);
  int checkArrayBounds() const override;
  void prettyPrint(fwStream& out) const override;

 private:
  using DebugCommon::DebugCommon;
  static void* operator new(std::size_t, std::size_t total) noexcept;
  static void operator delete(void* block, std::size_t total);
  const unsigned char* leadingGuard() const;
};

// The tracked objects with their hashes at insertion.
class DebugDictionary {
 public:
  DebugDictionary() = default;
  DebugDictionary(const DebugDictionary&) = delete;
  DebugDictionary& operator=(const DebugDictionary&) = delete;
  ~DebugDictionary();
  // False when no memory.
  bool insert(const DebugCommon* object);
  // False when the object is not there.
  bool remove(const DebugCommon* object);
  // 0 when the object is there unchanged, 1284 when its hash changed, 1290
  // when it is not there.
  int containsValid(const DebugCommon* object) const;
  // For the first object that fails: 1284 (changed) or its bounds check;
  // else 0.
  int status() const;
  std::size_t entries() const { return pairs_.entries(); }

 private:
  List pairs_;
};

// The platform's own heap checks: none on this platform.
struct PlatformMemory {
  static int status() { return 0; }
  static int isNullOverwritten() { return 0; }
};

// What went wrong, where and in which call.
struct ErrorInfo {
  ErrorInfo(int status, const char* file, int line, CMEMSIGNATURE signature)
      : status(status), file(file), line(line), signature(signature) {}
  virtual ~ErrorInfo() = default;
  // The text of the status.
  virtual std::string statusText() const;
  int status;
  const char* file;
  int line;
  CMEMSIGNATURE signature;
};
struct ErrorInfoArrayBound : ErrorInfo {
  ErrorInfoArrayBound(const char* file, int line, CMEMSIGNATURE signature, std::uint32_t size)
      : ErrorInfo(kMemArrayBound, file, line, signature), size(size) {}
  std::string statusText() const override;
  std::uint32_t size;
};
struct ErrorInfoNotFreed : ErrorInfo {
  ErrorInfoNotFreed(const char* file, int line, CMEMSIGNATURE signature, std::uint32_t size, DEBUGTYPE type,
                    std::uintptr_t value)
      : ErrorInfo(kMemNotFreed, file, line, signature), size(size), type(type), value(value) {}
  std::string statusText() const override;
  std::uint32_t size;
  DEBUGTYPE type;
  std::uintptr_t value;  // the pointer or the handle
};
struct ErrorInfoCorrupted : ErrorInfo {
  ErrorInfoCorrupted(const char* file, int line, CMEMSIGNATURE signature, const void* address)
      : ErrorInfo(kMemCorrupted, file, line, signature), address(address) {}
  std::string statusText() const override;
  const void* address;
};

class Error {
 public:
  // The function names by signature number.
  static const char* const aSignature[kSigCount];
  // "cMem detects error in NAME:", a line break, the status text, " in
  // FILE line LINE.".
  static std::string message(const ErrorInfo& info);
  // Writes the message to the output's stream.
  static void printMessage(const ErrorInfo& info);
};
