// Loading the library's texts and icons from its resource file.
#include "cvsres.h"

#include <cstring>

#include "dosmod.h"

// Builds an in-memory table of strings and icons from the module's resources and looks entries up
// by id. The order of the two id lists is the contract: loading appends one entry per listed id,
// so an id's position in its list is also its index in the vector. Lookups search the same list,
// then index the table. Reordering a list is harmless only if tables are loaded again afterwards.
const std::uint32_t aResStrId[] = {
    0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23,
    24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 55, 54,
    58, 53, 56, 57, 60, 59, 49, 48, 52, 47, 50, 51, 46, 61, 62, 63, 64, 65, 66, 67, 68, 69, 70, 71,
    kResListEnd};
const std::uint32_t aResIconId[] = {1, 2, 3, kResListEnd};

// The extra element is the kResListEnd terminator, which ends each loop over a list.
static_assert(sizeof aResStrId / sizeof aResStrId[0] == kResStringCount + 1);
static_assert(sizeof aResIconId / sizeof aResIconId[0] == kResIconCount + 1);

namespace {

// Ids are not always their own slot: string id 46 is found at slot 60, while id 45 is at slot 45.
int SlotIn(const std::uint32_t* list, std::uint32_t id) {
  for (int i = 0; list[i] != kResListEnd; ++i)
    if (list[i] == id) return i;
  return -1;
}

}  // namespace

int cvsResourceStrSlot(std::uint32_t id) { return id == kResListEnd ? -1 : SlotIn(aResStrId, id); }

int cvsResourceIconSlot(std::uint32_t id) { return id == kResListEnd ? -1 : SlotIn(aResIconId, id); }

wpkCVSResult cvsResourceTableLoad(cvsResourceTable* table) {
  if (!table) return wpkCVSFailed;
  // Filled locally and moved out at the end, so a failure part way leaves the caller's table
  // unchanged.
  cvsResourceTable loaded;
  std::uint16_t self = 0;
  if (DosQueryModuleHandle(kResCVSDLLName, &self) != 0) return wpkCVSFailed;
  for (const std::uint32_t* id = aResStrId; *id != kResListEnd; ++id) {
    void* data = nullptr;
    if (DosGetResource(self, kResTypeString, *id, &data) != 0) return wpkCVSFailed;
    // ISO 8859-1 is the first 256 characters of UCS-2.
    const unsigned char* text = static_cast<const unsigned char*>(data);
    // Going through unsigned char keeps high bytes positive: 0xE9 becomes 0x00E9, not 0xFFE9.
    loaded.strings.emplace_back(text, text + std::strlen(static_cast<const char*>(data)));
    DosFreeResource(data);
  }
  for (const std::uint32_t* id = aResIconId; *id != kResListEnd; ++id) {
    void* data = nullptr;
    std::uint32_t size = 0;
    // Icon bytes may contain zeros, so their length must come from the resource size.
    if (DosQueryResourceSize(self, kResTypeRawData, *id, &size) != 0 ||
        DosGetResource(self, kResTypeRawData, *id, &data) != 0)
      return wpkCVSFailed;
    const std::uint8_t* bytes = static_cast<const std::uint8_t*>(data);
    loaded.icons.emplace_back(bytes, bytes + size);
    DosFreeResource(data);
  }
  *table = std::move(loaded);
  return wpkCVSOK;
}

wpkCVSResult cvsResourceTableString(const cvsResourceTable& table, std::uint32_t id, const std::u16string** text) {
  int slot = cvsResourceStrSlot(id);
  // The size check makes a valid id fail on a table that was not loaded.
  if (!text || slot < 0 || static_cast<std::size_t>(slot) >= table.strings.size()) return wpkCVSFailed;
  *text = &table.strings[static_cast<std::size_t>(slot)];
  return wpkCVSOK;
}

wpkCVSResult cvsResourceTableIcon(const cvsResourceTable& table, std::uint32_t id,
                                  const std::vector<std::uint8_t>** data) {
  int slot = cvsResourceIconSlot(id);
  if (!data || slot < 0 || static_cast<std::size_t>(slot) >= table.icons.size()) return wpkCVSFailed;
  *data = &table.icons[static_cast<std::size_t>(slot)];
  return wpkCVSOK;
}
