// Shared by the fuzz targets that work through string sessions: a table
// library of one property table (every code from 0x80 on an upper-case
// letter), written, made the only candidate while the sessions open, and
// removed again.
#pragma once

#include <unistd.h>

#include <string>

#include "cstlb.h"
#include "../tests/tlb_writer.h"

// Writes the library under a name made of tag and the process id, lets
// open_sessions() open the target's sessions over it and removes the file.
template <typename OpenSessions>
void FuzzWithPropertyLibrary(const char* tag, OpenSessions open_sessions) {
  tlbw::Table props;
  props.cls = 13;
  props.desc.outputKind = 0x82;
  props.desc.action = 2;
  props.desc.subtables.push_back(tlbw::range_value(0x82, 0x80, 0xFFFFFF, tlbw::le16(0x4000)));
  const std::string path = std::string("/tmp/") + tag + "_" + std::to_string(getpid()) + ".tlb";
  tlbw::write_file(path, tlbw::build({props}));
  const char* names[] = {path.c_str(), nullptr};
  wpSTRSetTLBPath(names, kTLBSearchUserOnly);
  open_sessions();
  unlink(path.c_str());
}
