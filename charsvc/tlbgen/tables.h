// Every table of the table library, built from the source data.
#pragma once

#include <string>
#include <vector>

#include "charsets.h"
#include "kmbcs.h"

namespace tlbgen {

// The blocks of the table library in file order, from the data directory
// (charsets/, uprops.txt, case.txt, width.txt, collation.txt), the KMBCS
// layout file and the charset registry (ids, labels, data files).
std::vector<Bytes> build_tables(const std::string& data_dir, const std::string& layout_path);

}  // namespace tlbgen
