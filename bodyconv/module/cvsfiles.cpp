// Work files without a session: name parts by type, file results, work
// paths, last name components, unique names, and file operations by handle.
#include "cvsfiles.h"

#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <ctime>
#include <iterator>

#include "cfile.h"
#include "ifile.h"

namespace {

// Holds the work-file logic that needs no session: it maps support-layer statuses to library
// results, does path and name arithmetic on UCS-2 text, and wraps operations on an open handle.
// cvsFilesCreateUnique ties these together, filling random digits into a candidate name, having
// the caller's function translate it, and trying to create the file until a name is free. The
// separators are passed in by the caller, and the path functions accept empty ones.
constexpr cvsFileTypeDesc aFileTypeDesc[] = {
    {1, 23, 24}, {2, 17, 18}, {3, 13, 14}, {4, 15, 16}, {5, 19, 20}, {6, 21, 22},
};

constexpr std::uint16_t kCreateMode = kFileReadWrite | 0x0008;  // read and write

// An empty part does not match, so an empty drive separator is not taken for a drive. The size
// test comes before compare, which throws when `at` lies past the end.
bool StartsWith(const std::u16string& s, std::size_t at, const std::u16string& part) {
  return !part.empty() && s.size() >= at + part.size() && s.compare(at, part.size(), part) == 0;
}

bool EndsWith(const std::u16string& s, const std::u16string& part) {
  return s.size() >= part.size() && s.compare(s.size() - part.size(), part.size(), part) == 0;
}

// Appends the separator unless the text ends with it or is shorter than it.
void AppendSeparator(std::u16string& s, const std::u16string& sep) {
  // An empty separator counts as already present, so nothing is added for it.
  if (s.size() >= sep.size() && !EndsWith(s, sep)) s += sep;
}

}  // namespace

const cvsFileTypeDesc* cvsFileTypeLookup(std::uint32_t type) {
  for (const cvsFileTypeDesc& d : aFileTypeDesc)
    if (d.type == type) return &d;
  return nullptr;
}

// The operation matters just for kFileFailed; the other statuses give the same result whatever was
// being done. cvsFilesCreateUnique relies on a failed Create becoming wpkCVSCreateError.
wpkCVSResult cvsMapFileError(int fileStatus, cvsFileOp op) {
  switch (cFileStatusCode(fileStatus)) {
    case 0: return wpkCVSOK;
    case kFileAccessDenied: return wpkCVSFailed;
    case kFileInvalidArg: return wpkCVSBadFile;
    case kFileInvalidHandle: return wpkCVSNullSession;
    case kFileNotFound: return wpkCVSFileNotFound;
    case kFileTooManyOpen: return wpkCVSTooManyFiles;
    case kFileLocked: return wpkCVSFileLocked;
    case kFileDiskFull: return wpkCVSDiskFull;
    case kFileFailed:
      switch (op) {
        case cvsFileOp::Create: return wpkCVSCreateError;
        case cvsFileOp::Delete: return wpkCVSDeleteError;
        case cvsFileOp::Read: return wpkCVSReadError;
        case cvsFileOp::Write: return wpkCVSWriteError;
        case cvsFileOp::Open: return wpkCVSFileNotFound;
        case cvsFileOp::Close: return wpkCVSFailed;
      }
      return wpkCVSFailed;
    default: return wpkCVSFailed;
  }
}

// With "/" and ":" as separators and "/home" as current directory, "c:tmp" gives "/home/tmp/",
// while "c:/tmp" counts as absolute and keeps its drive: "c:/tmp/". An empty path gives the
// current directory.
std::u16string cvsFilesFullWorkPath(const std::u16string& p, const std::u16string& cwd, const std::u16string& dirSep,
                                    const std::u16string& driveSep) {
  bool drive = p.size() > 1 && StartsWith(p, 1, driveSep);
  std::size_t afterDrive = drive ? 1 + driveSep.size() : 0;
  bool absolute = StartsWith(p, 0, dirSep) || (drive && StartsWith(p, afterDrive, dirSep));
  std::u16string full;
  if (absolute) {
    full = p;
  } else {
    // This system has no drives: a drive letter's current directory is the one there is.
    full = cwd;
    AppendSeparator(full, dirSep);
    full += p.substr(afterDrive);
  }
  AppendSeparator(full, dirSep);
  return full;
}

// The later of the two separators decides: "c:dir/a.pcx" and "c:a.pcx" both give "a.pcx". A name
// that ends in a separator gives an empty text.
std::u16string cvsFilesLastComponent(const std::u16string& name, const std::u16string& dirSep,
                                     const std::u16string& driveSep) {
  std::size_t cut = 0;
  for (const std::u16string* sep : {&dirSep, &driveSep}) {
    // rfind finds an empty text at the very end, which would cut away the whole name.
    if (sep->empty()) continue;
    std::size_t at = name.rfind(*sep);
    if (at != std::u16string::npos) cut = std::max(cut, at + sep->size());
  }
  return name.substr(cut);
}

// With a count of 5, 123 is written as 00123; with a count of 3, 12345 is written as 345. The
// characters must already exist in `name`, because they are overwritten and not inserted.
void cvsFilesPutDigits(std::u16string& name, std::size_t at, std::size_t count, std::uint16_t value) {
  for (std::size_t i = count; i > 0; --i) {
    name[at + i - 1] = static_cast<char16_t>(u'0' + value % 10);
    value = static_cast<std::uint16_t>(value / 10);
  }
}

std::uint16_t cvsFilesRandom() {
  std::uint16_t v = 0;
  for (;;) {
    ssize_t n = ::getrandom(&v, sizeof v, 0);
    if (n == sizeof v) return v;
    // An interrupted or short read is tried again; other errors leave the loop for the fallback
    // below.
    if (n < 0 && errno != EINTR) break;
  }
  // No system generator: still different per process and per call.
  static std::uint32_t counter = 0;
  return static_cast<std::uint16_t>(::getpid() * 2654435761u + ++counter * 40503u + std::time(nullptr));
}

wpkCVSResult cvsFilesCreateUnique(const std::u16string& workPath, const std::u16string& prefix,
                                  const std::u16string& extension,
                                  const std::function<bool(const std::u16string&, std::string*)>& toSystem,
                                  std::u16string* name, int* handle, const std::function<std::uint16_t()>& random) {
  if (!name) return wpkCVSFailed;
  std::u16string stem = prefix.substr(0, kWorkNameStemLength);
  std::size_t digits = kWorkNameStemLength - stem.size();
  // The candidate is built once with zeros holding the places of the digits, and each attempt
  // overwrites just those. A two-character prefix leaves six digits, so 12345 is written as
  // 012345.
  std::u16string candidate = workPath + stem + std::u16string(digits, u'0') + extension;
  for (int attempt = 1; attempt <= kUniqueAttempts; ++attempt) {
    if (digits) cvsFilesPutDigits(candidate, workPath.size() + stem.size(), digits, random());
    std::string system;
    if (!toSystem(candidate, &system)) return wpkCVSCreateError;
    int fd = -1;
    wpkCVSResult r = cvsMapFileError(iFileCreateNew(system.c_str(), kCreateMode, &fd), cvsFileOp::Create);
    if (r == wpkCVSOK) {
      if (handle)
        *handle = fd;
      else
        cFileClose(fd);
      *name = candidate;
      return wpkCVSOK;
    }
    // A prefix of eight or more characters leaves no digits to change, so a second attempt would
    // repeat the same name; the error is returned at once instead.
    if (r == wpkCVSCreateError && digits) continue;  // the name exists: other digits
    // A bad path or missing directory would fail for other digits too, so the loop ends, and the
    // caller gets the creation error rather than a result about a file it never named.
    if (r == wpkCVSBadFile || r == wpkCVSFileNotFound) return wpkCVSCreateError;
    return r;
  }
  return wpkCVSCreateError;
}

wpkCVSResult cvsFileClose(int handle) { return cvsMapFileError(cFileClose(handle), cvsFileOp::Close); }

wpkCVSResult cvsFileRead(int handle, void* buffer, std::uint32_t size) {
  std::uint32_t read = 0;
  return cvsMapFileError(cFileRead(handle, buffer, size, &read), cvsFileOp::Read);
}

wpkCVSResult cvsFileWrite(int handle, const void* data, std::uint32_t length) {
  std::uint32_t written = 0;
  return cvsMapFileError(cFileWrite(handle, data, length, &written), cvsFileOp::Write);
}

// The support layer takes a signed 32-bit offset, and a larger value would turn negative in the
// cast.
wpkCVSResult cvsFileSeek(int handle, std::uint32_t offset) {
  if (offset > 0x7FFFFFFFu) return wpkCVSBadFile;
  return cvsMapFileError(cFileSeek(handle, static_cast<std::int32_t>(offset), kSeekBegin, nullptr), cvsFileOp::Read);
}

// The handle is left at the end of the file, so a caller that goes on to read must seek back
// first.
wpkCVSResult cvsFileSize(int handle, std::uint32_t* size) {
  if (!size) return wpkCVSFailed;
  return cvsMapFileError(cFileSeek(handle, 0, kSeekEnd, size), cvsFileOp::Read);
}
