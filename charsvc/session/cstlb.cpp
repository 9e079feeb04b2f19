// Table library file: search, mapping, header list and field accessors.
#include "cstlb.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <pthread.h>

#include "cssession.h"
#include "tlb_check.h"
#include "tlb_format.h"

namespace {

// The process-wide state: the mapping (never unmapped once made) and the
// search settings.  The lock only guards the first mapping.
struct TLBState {
  pthread_mutex_t mapLock = PTHREAD_MUTEX_INITIALIZER;
  // Stays null until a file has passed its check, so it doubles as the test for a finished
  // mapping.
  const std::uint8_t* file = nullptr;
  std::size_t size = 0;
  std::uint16_t count = 0;
  std::uint16_t headerSize = 0;
  std::uint16_t mode = kTLBSearchPlatform;
  // Mappings made so far (tests map again after a reset); written under the
  // lock, read without it by the look-ups of every character.
  std::atomic<std::uint32_t> generation{0};
  // Own copies of the caller's names, each with room for 1024 characters and the ending NUL, so
  // the caller's strings need not outlive wpSTRSetTLBPath.
  char userNames[kTLBUserPaths][kTLBUserPathMax + 1] = {};
  const char* userList[kTLBUserPaths + 1] = {};
};
TLBState g_tlb;

// Appends a name when it fits and the list has room.
void add_name(wptSTRTLBList* list, const char* dir, std::size_t dirLen, const char* file) {
  const std::size_t fileLen = std::strlen(file);
  // The limit of 1024 leaves the last byte of a slot for the NUL that the second memcpy brings
  // along. A name that does not fit is dropped whole, so a list never holds a cut-off path.
  if (list->count >= kTLBMaxCandidates || dirLen + fileLen > kTLBUserPathMax) return;
  char* out = list->names[list->count++];
  std::memcpy(out, dir, dirLen);
  std::memcpy(out + dirLen, file, fileLen + 1);
}

// Splits a directory list at blanks, semicolons and colons, skipping empty
// items, and adds the first directory holding a readable table library.
void add_first_dir_holding(const char* list, wptSTRTLBList* out) {
  if (!list) return;
  char candidate[kTLBDirMax + sizeof tlb::kFileName + 1];
  for (const char* p = list; *p;) {
    const std::size_t len = std::strcspn(p, " ;:");
    const char* item = p;
    p += len;
    // Steps over one separator but stays on the ending NUL, so the loop stops there: "/a::/b"
    // gives "/a", an empty item and "/b".
    if (*p) ++p;
    if (len == 0) continue;
    const bool slash = item[len - 1] == '/';
    // dirLen counts the "/": "/opt" has len 4 and dirLen 5, "/opt/" has 5 for both. In the second
    // case the "/" stored at candidate[len] is overwritten by the start of the file name.
    const std::size_t dirLen = len + (slash ? 0 : 1);
    if (dirLen > kTLBDirMax) continue;  // with its "/" it would not fit
    std::memcpy(candidate, item, len);
    candidate[len] = '/';
    std::memcpy(candidate + dirLen, tlb::kFileName, sizeof tlb::kFileName);
    if (access(candidate, R_OK) == 0) {
      add_name(out, candidate, dirLen, tlb::kFileName);
      return;
    }
  }
}

void add_user_list(wptSTRTLBList* out) {
  for (int i = 0; i < kTLBUserPaths && g_tlb.userList[i]; ++i) add_name(out, g_tlb.userList[i], std::strlen(g_tlb.userList[i]), "");
}

// A null table counts as one without the magic, so the accessors below need no null test for it.
// Their out pointers must not be null.
bool has_magic(const std::uint8_t* table) { return table && tlb::is_magic(tlb::tlb_get_u16(table + tlb::kHdrMagic)); }

}  // namespace

void wpSTRIPlatformGetTLBSearchList(wptSTRTLBList* list) {
  list->count = 0;
  add_first_dir_holding(std::getenv("LD_LIBRARY_PATH"), list);
  add_first_dir_holding(std::getenv("PATH"), list);
  add_name(list, "./", 2, tlb::kFileName);
  // An empty KORVEL_CLS is skipped rather than taken as the root directory.
  if (const char* cls = std::getenv("KORVEL_CLS"); cls && *cls) {
    const std::size_t len = std::strlen(cls);
    if (cls[len - 1] == '/') {
      add_name(list, cls, len, tlb::kFileName);
    } else if (len < kTLBUserPathMax) {
      char dir[kTLBUserPathMax + 1];
      std::memcpy(dir, cls, len);
      dir[len] = '/';
      add_name(list, dir, len + 1, tlb::kFileName);
    }
  }
}

void wpSTRITLBCandidates(wptSTRTLBList* list) {
  list->count = 0;
  const std::uint16_t mode = g_tlb.mode;
  if (mode == kTLBSearchUserFirst || mode == kTLBSearchUserOnly) add_user_list(list);
  if (mode != kTLBSearchUserOnly) {
    // Built in a list of its own because the call sets count to 0, which would discard user names
    // already added.
    wptSTRTLBList platform;
    wpSTRIPlatformGetTLBSearchList(&platform);
    for (int i = 0; i < platform.count; ++i) add_name(list, platform.names[i], std::strlen(platform.names[i]), "");
  }
  if (mode == kTLBSearchPlatformFirst) add_user_list(list);
}

// The first candidate that opens decides; its content is not looked at here. With a null fd the
// call only tells whether some candidate opens, otherwise the caller must close the descriptor.
wpkSTRStatus wpSTRIOpenTLB(int* fd) {
  wptSTRTLBList list;
  wpSTRITLBCandidates(&list);
  for (int i = 0; i < list.count; ++i) {
    int f = open(list.names[i], O_RDONLY | O_CLOEXEC);
    if (f >= 0) {
      if (fd) *fd = f;
      else close(f);
      return wpkSTRSuccess;
    }
  }
  return wpkSTRNoFile;
}

wpkSTRStatus wpSTRICloseTLB(std::uint32_t) { return wpkSTRSuccess; }

wpkSTRStatus wpSTRIGetTableHeaders(const std::uint8_t** firstHeader, std::uint16_t* count, std::uint16_t* headerSize,
                                   std::uint32_t* fileHandle) {
  if (fileHandle) *fileHandle = 0;
  // Held up to the return, so threads that arrive together make one mapping and the later ones
  // find file set. A failure is not remembered: the next call searches again.
  Hold hold(&g_tlb.mapLock);
  if (!g_tlb.file) {
    int fd = -1;
    if (wpSTRIOpenTLB(&fd) != wpkSTRSuccess) return wpkSTRNoTable;
    struct stat st {};
    if (fstat(fd, &st) != 0 || st.st_size <= 0) {
      close(fd);
      return wpkSTRNoTable;
    }
    const std::size_t size = static_cast<std::size_t>(st.st_size);
    void* map = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    // The mapping outlives its descriptor, so no path below needs it.
    close(fd);
    if (map == MAP_FAILED) return wpkSTRNoTable;
    // The file is checked once, here; everything that reads it later relies
    // on this check.
    if (!tlb::check_file(static_cast<const std::uint8_t*>(map), size, nullptr)) {
      // file is still null here, so a file that fails the check leaves no trace in g_tlb. The
      // remaining candidates are not tried in this call.
      munmap(map, size);
      return wpkSTRNoTable;
    }
    // The check read every page into this process; most tables are never
    // used by it.  Dropping the pages from the mapping (they stay in the
    // page cache and come back on first use) keeps each task's share of
    // the file to the tables it reads.
    (void)madvise(map, size, MADV_DONTNEED);
    g_tlb.file = static_cast<const std::uint8_t*>(map);
    g_tlb.size = size;
    g_tlb.generation.fetch_add(1, std::memory_order_release);
    g_tlb.count = tlb::tlb_get_u16(g_tlb.file + tlb::kFileCountOffset);
    g_tlb.headerSize = static_cast<std::uint16_t>(tlb::tlb_get_u16(g_tlb.file + tlb::kFileHeaderSize1Offset) +
                                                  tlb::tlb_get_u16(g_tlb.file + tlb::kFileHeaderSize2Offset));
  }
  if (firstHeader) *firstHeader = g_tlb.file + tlb::kFileHeadersOffset;
  if (count) *count = g_tlb.count;
  if (headerSize) *headerSize = g_tlb.headerSize;
  return wpkSTRSuccess;
}

wpkSTRStatus wpSTRIFreeTableHeaders() { return wpkSTRSuccess; }

std::uint32_t wpSTRITableLibraryGeneration() { return g_tlb.generation.load(std::memory_order_acquire); }

// Only looks and never maps: before the first wpSTRIGetTableHeaders it gives 1 even if a table
// library could be found.
wpkSTRStatus wpSTRIGetTableHeadersStatus() { return g_tlb.file ? 0 : 1; }

const std::uint8_t* wpSTRIMappedTLB(std::size_t* size) {
  if (size) *size = g_tlb.size;
  return g_tlb.file;
}

wpkSTRStatus wpSTRILoadTable(const std::uint8_t* header, const std::uint8_t** block, std::uint32_t* fileHandle) {
  if (fileHandle) *fileHandle = 0;
  wpkSTRStatus st = wpSTRIGetTableHeaders(nullptr, nullptr, nullptr, nullptr);
  if (st != wpkSTRSuccess) return st;
  // The offset taken below has a meaning only for a pointer into the mapping. header should be the
  // start of a header of the list, because check_file tested the block bounds for those alone.
  if (!header || header < g_tlb.file || header >= g_tlb.file + g_tlb.size) return wpkSTRNoTable;
  std::size_t offset = 0;
  if (!tlb::block_of_header(g_tlb.file, g_tlb.size, static_cast<std::size_t>(header - g_tlb.file), &offset))
    return wpkSTRNoTable;
  if (block) *block = g_tlb.file + offset;
  return wpkSTRSuccess;
}

wpkSTRStatus wpSTRGetTLBInfo(wptSTRTLBInfo* info) {
  if (!info) return wpkSTRFailure;
  std::memset(info->name, 0, sizeof info->name);
  // One byte less than the field is copied over zeros, so the name stays NUL-ended. It is the bare
  // file name, not the path that was opened.
  std::strncpy(info->name, tlb::kFileName, sizeof info->name - 1);
  info->loaded = wpSTRIGetTableHeadersStatus() == 0 ? 1 : 0;
  return wpkSTRSuccess;
}

wpkSTRStatus wpSTRSetTLBPath(const char* const* names, std::uint16_t mode) {
  if (!names) return wpkSTRFailure;
  int kept = 0;
  for (const char* const* n = names; *n && kept < kTLBUserPaths; ++n) {
    // A name that is too long is skipped without using up a slot: of five names with the second
    // too long, the first, third, fourth and fifth are kept.
    if (std::strlen(*n) > kTLBUserPathMax) continue;
    std::strcpy(g_tlb.userNames[kept], *n);
    ++kept;
  }
  // Nothing has been copied at this point, so the earlier list and mode stay in force. A new list
  // matters to the next search only; a mapping already made is kept.
  if (kept == 0) return wpkSTRFailure;
  // Entries left from an earlier, longer list are dropped.
  for (int i = 0; i <= kTLBUserPaths; ++i) g_tlb.userList[i] = i < kept ? g_tlb.userNames[i] : nullptr;
  g_tlb.mode = mode;
  return wpkSTRSuccess;
}

wpkSTRStatus wpSTRGetTLBPath(wptSTRTLBPath*) { return wpkSTRNoSharedPath; }

void wpSTRIResetTLBForTests() {
  Hold hold(&g_tlb.mapLock);
  if (g_tlb.file) munmap(const_cast<std::uint8_t*>(g_tlb.file), g_tlb.size);
  g_tlb.file = nullptr;
  g_tlb.size = 0;
  g_tlb.count = g_tlb.headerSize = 0;
  g_tlb.mode = kTLBSearchPlatform;
  // The texts in userNames may stay, since they are reached through userList alone. generation
  // also keeps its value, so the mapping after a reset gets a new number (1, then 2) and pointers
  // remembered under the old one can be told apart.
  for (auto& p : g_tlb.userList) p = nullptr;
}

wpkSTRStatus KNL_get_table_class(const std::uint8_t* t, std::uint16_t* cls) {
  if (!has_magic(t)) return wpkSTRBadMagic;
  *cls = tlb::tlb_get_u16(t + tlb::kHdrClass);
  return wpkSTRSuccess;
}
wpkSTRStatus KNL_get_table_charset(const std::uint8_t* t, CSID* charset) {
  if (!has_magic(t)) return wpkSTRBadMagic;
  *charset = tlb::tlb_get_u16(t + tlb::kHdrCharset);
  return wpkSTRSuccess;
}
// The text is not copied: the pointer leads into the table itself and is good only as long as the
// mapping. For headers of the list, check_file has made sure of the NUL.
wpkSTRStatus KNL_get_table_name(const std::uint8_t* t, const char** name) {
  if (!has_magic(t)) return wpkSTRBadMagic;
  *name = reinterpret_cast<const char*>(t + tlb::kHdrName);
  return wpkSTRSuccess;
}
wpkSTRStatus KNL_get_table_rev(const std::uint8_t* t, std::uint16_t* revision) {
  if (!has_magic(t)) return wpkSTRBadMagic;
  *revision = tlb::tlb_get_u16(t + tlb::kHdrRevision);
  return wpkSTRSuccess;
}
wpkSTRStatus KNL_get_table_countries(const std::uint8_t* t, const char** countries) {
  if (!has_magic(t)) return wpkSTRBadMagic;
  *countries = reinterpret_cast<const char*>(t + tlb::kHdrCountries);
  return wpkSTRSuccess;
}
wpkSTRStatus KNL_get_table_languages(const std::uint8_t* t, const char** languages) {
  if (!has_magic(t)) return wpkSTRBadMagic;
  *languages = reinterpret_cast<const char*>(t + tlb::kHdrLanguages);
  return wpkSTRSuccess;
}
wpkSTRStatus KNL_get_table_xlate_charsets(const std::uint8_t* t, CSID* first, CSID* second) {
  *first = *second = CSID_NONE;
  if (!has_magic(t)) return wpkSTRBadMagic;
  if (tlb::tlb_get_u16(t + tlb::kHdrClass) != tlb::kClassXlate) return wpkSTRNoTable;
  *first = tlb::tlb_get_u16(t + tlb::kHdrCharset);
  *second = tlb::tlb_get_u16(t + tlb::kHdrSecondCharset);
  return wpkSTRSuccess;
}
wpkSTRStatus KNL_get_table_xlate_names(const std::uint8_t* t, const char** first, const char** second) {
  *first = *second = nullptr;
  if (!has_magic(t)) return wpkSTRBadMagic;
  // check_file looks for the NUL of the second name only in translation headers, so other classes
  // must not get as far as the pointers below.
  if (tlb::tlb_get_u16(t + tlb::kHdrClass) != tlb::kClassXlate) return wpkSTRNoTable;
  *first = reinterpret_cast<const char*>(t + tlb::kHdrName);
  *second = reinterpret_cast<const char*>(t + tlb::kHdrSecondName);
  return wpkSTRSuccess;
}
