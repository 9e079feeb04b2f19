// Selection formulas inside the store: parsing into a tree, evaluation
// against a note's summary items and recognising the formulas that can be
// answered from the indexed WQMsgStatus column.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "zdb_internal.h"

namespace zdb {

struct FormulaNode;

struct Formula {
  std::shared_ptr<FormulaNode> root;  // null: every note
};

// Parses `text`; ERR_ZDB_FORMULA with the offset of the fault.
STATUS ParseFormula(std::string_view text, Formula* out, WORD* errOffset);
// Parses the text kept in a compiled-formula block.
STATUS LoadFormula(HANDLE hFormula, Formula* out);
// TRUE when the formula selects the note (summary items only).
bool EvalFormula(const Formula& f, const Note& note);
// When the formula is "WQMsgStatus = n" or an or-chain of such tests,
// the values tested; false otherwise.
bool FormulaStatusValues(const Formula& f, std::vector<double>* values);

}  // namespace zdb
