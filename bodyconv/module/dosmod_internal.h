// Internals of the module and resource layer: the module table and the
// resources read from a module's resource file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dosmod.h"

namespace dosres {

// One resource of the file.  A string table block keeps its data and where
// each of its up to 16 strings starts (strings that are not whole within
// the block's data are left out).
struct Resource {
  std::uint32_t type = 0;
  std::uint32_t id = 0;  // string table: the first string id of its block
  std::vector<char> data;
  int stringAt[16];      // string table: offset of each length byte, -1 none
};

struct Module {
  bool used = false;
  std::string path;      // the module's file ("" when slot 0 was not found)
  void* loader = nullptr;  // dynamic loader handle of a loaded library
  bool resourcesRead = false;
  std::vector<Resource> resources;
};

// Slot 0 is this library itself; the table is process-wide and unguarded
// (the library's callers are single-threaded processes).
struct ModuleTable {
  std::vector<Module> slots;
};

ModuleTable& Modules();
// The module of a slot in use, or null.
Module* ModuleAt(std::uint16_t handle);
// Slot 0, created (and its file looked for) on first use.
Module& Self();

// Reads the resources of a resource file; false when it cannot be read or
// is cut short.
bool ReadResourceFile(const std::string& path, std::vector<Resource>* out);

}  // namespace dosres

namespace dosres {
// Forgets every module and resource, so that a test can look again.
void ResetForTest();
}  // namespace dosres
