// Shared by the fuzz targets that work through string sessions: a table
// library of one property table (every code from 0x80 on an upper-case
// letter) and small KMBCS compose and half-pitch tables, written, made the only candidate while the sessions open, and
// removed again.
#pragma once

#include <unistd.h>

#include <string>

#include "csdefs.h"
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
  // KMBCS compose keys and half pitch, so that keys and characters go
  // through those lookups too: "e'" and "a" with bare e acute compose,
  // full-width A and A swap pitch.
  tlbw::Table compose;
  compose.cls = 6;
  compose.charset = CSID_KMBCS;
  compose.desc.outputKind = 0x43;
  compose.desc.subtables.push_back(tlbw::sorted(0x43, 3, {{0x006527, {0x01, 0x82, 0}}, {0x610182, {0x10, 0x82, 0x60}}}));
  tlbw::Table half = compose;
  half.cls = 7;
  half.desc.subtables = {tlbw::sorted(0x43, 3, {{0x000041, {0x10, 0x82, 0x60}}, {0x108260, {'A', 0, 0}}})};
  const std::string path = std::string("/tmp/") + tag + "_" + std::to_string(getpid()) + ".tlb";
  tlbw::write_file(path, tlbw::build({props, compose, half}));
  const char* names[] = {path.c_str(), nullptr};
  wpSTRSetTLBPath(names, kTLBSearchUserOnly);
  open_sessions();
  unlink(path.c_str());
}
