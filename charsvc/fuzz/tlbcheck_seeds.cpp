// tlbcheck_seeds OUT: writes the seed inputs of tlbcheck_fuzz into the
// folder OUT: small table library files that pass the file check, made by
// the tests' writer (a translation table and a collation table with every
// kind of subtable; a translation table alone; a class-13 table), so that
// the fuzzer starts inside the lookups.
#include <cstdio>
#include <string>
#include <vector>

#include "cslookup.h"
#include "tlb_check.h"
#include "tlb_format.h"
#include "tlb_writer.h"

namespace {

tlbw::Table Translation() {
  tlbw::Table x;
  x.cls = 1;
  x.charset = CSID_KMBCS;
  x.secondCharset = CSID_UCS2;
  x.desc.outputKind = 0x24;
  x.desc.subtables = {tlbw::direct_array(0x82, 0x41, tlbw::le16(0x41)),
                      tlbw::sorted(0x82, 3, {{0x10889F, tlbw::le16(0x4E00)}, {0x1010A6, tlbw::le16(0x00E9)}})};
  x.desc2.outputKind = 0x43;
  x.desc2.subtables = {tlbw::range_value(0x03, 0x4E00, 0x4E00, {0x10, 0x88, 0x9F})};
  return x;
}

tlbw::Table Collation() {
  tlbw::Table c;
  c.cls = 4;
  c.charset = CSID_UCS2;
  c.collParams = tlbw::default_coll_params();
  c.desc.outputKind = 0x84;
  c.desc.subtables = {tlbw::computed(0x84, 0x30, 0x39, tlb::kOpShiftAdd, tlbw::le32(2)),
                      tlbw::Subtable{4, 0, 0, 0, 0, 0, {}}};
  return c;
}

tlbw::Table Properties() {
  tlbw::Table p;
  p.desc.outputKind = 0x01;
  p.desc.subtables = {tlbw::direct_array(0x01, 0x20, {1, 2, 3, 4, 5, 6, 7, 8}),
                      tlbw::range_value(0x01, 0x100, 0x1FF, {9})};
  return p;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tlbcheck_seeds OUT\n");
    return 2;
  }
  const std::string out = argv[1];
  const struct {
    const char* name;
    std::vector<tlbw::Table> tables;
  } files[] = {{"translation-and-collation", {Translation(), Collation()}},
               {"translation", {Translation()}},
               {"properties", {Properties()}}};
  for (const auto& f : files) {
    const std::vector<std::uint8_t> bytes = tlbw::build(f.tables);
    if (!tlb::check_file(bytes.data(), bytes.size(), nullptr)) {
      std::fprintf(stderr, "tlbcheck_seeds: %s does not pass the check\n", f.name);
      return 1;
    }
    tlbw::write_file(out + "/" + f.name, bytes);
  }
  return 0;
}
