// tlbgen: writes the table library krvcsx13.tlb from the checked-in source
// data and the KMBCS layout file.
//
//   tlbgen DATA_DIR LAYOUT_FILE OUTPUT_FILE
#include <cstdio>
#include <fstream>

#include "blocks.h"
#include "tables.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: tlbgen DATA_DIR LAYOUT_FILE OUTPUT_FILE\n");
    return 2;
  }
  try {
    tlbgen::Bytes file = tlbgen::build_file(tlbgen::build_tables(argv[1], argv[2]));
    std::string tmp = std::string(argv[3]) + ".tmp";
    {
      std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
      if (!out) throw tlbgen::DataError(tmp + ": cannot be written");
    }
    if (std::rename(tmp.c_str(), argv[3]) != 0) throw tlbgen::DataError(std::string(argv[3]) + ": cannot be written");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tlbgen: %s\n", e.what());
    return 1;
  }
  return 0;
}
