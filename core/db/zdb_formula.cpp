// The selection formula language: a recursive-descent parser into a small
// tree and its evaluator.  Values are numbers, texts, text lists and times;
// an absent item is the text "".  Comparisons of lists hold when any pair
// of entries holds; text compares case-insensitively; a number never
// equals a text.  Truth: a number other than 0.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>

#include "zdb_formula.h"

namespace zdb {

namespace {

enum class Op { Number, Text, ItemRef, IsAvailable, IsUnavailable, Not, And, Or, Cmp, Neg };
enum class Cmp { Eq, Ne, Lt, Gt, Le, Ge };

}  // namespace

// Which fields count depends on op: number for Number, text for Text, ItemRef and the two
// availability tests, cmp for Cmp. Not and Neg use only a; And, Or and Cmp use both children.
struct FormulaNode {
  Op op;
  Cmp cmp = Cmp::Eq;
  double number = 0;
  std::string text;  // text literal or item name
  std::shared_ptr<FormulaNode> a, b;
};

namespace {

using NodeP = std::shared_ptr<FormulaNode>;

// Each grammar level calls the next tighter one: Or, And, Compare, Unary, Primary. A null node
// means a syntax error and is passed straight up, leaving pos_ near the point where parsing
// stopped.
class Parser {
 public:
  explicit Parser(std::string_view s) : s_(s) {}
  STATUS Run(NodeP* out, WORD* errOffset) {
    Skip();
    if (MatchWord("SELECT")) Skip();
    NodeP n = Or();
    Skip();
    // Leftover text is an error too: "a = 1 b" parses up to b and fails there. The offset is
    // capped at 0xFFFF to fit a WORD, and *out is set only on success.
    if (!n || pos_ != s_.size()) {
      if (errOffset) *errOffset = static_cast<WORD>(std::min<std::size_t>(pos_, 0xFFFF));
      return ERR_ZDB_FORMULA;
    }
    *out = n;
    return NOERROR;
  }

 private:
  void Skip() {
    while (pos_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[pos_]))) ++pos_;
  }
  bool Peek(char c) {
    Skip();
    return pos_ < s_.size() && s_[pos_] == c;
  }
  bool Eat(char c) {
    if (!Peek(c)) return false;
    ++pos_;
    return true;
  }
  bool MatchWord(std::string_view w) {
    if (s_.size() - pos_ < w.size() || !IEqual(s_.substr(pos_, w.size()), w)) return false;
    std::size_t end = pos_ + w.size();
    // The word must end here, so "SELECTED" is read as an item name and not as SELECT followed by
    // "ED".
    if (end < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[end])) || s_[end] == '_')) return false;
    pos_ = end;
    return true;
  }
  static NodeP Make(Op op, NodeP a = nullptr, NodeP b = nullptr) {
    auto n = std::make_shared<FormulaNode>();
    n->op = op;
    n->a = std::move(a);
    n->b = std::move(b);
    return n;
  }
  NodeP Or() {
    NodeP l = And();
    // The loop makes the operator group to the left: "a | b | c" becomes (a | b) | c. And does the
    // same one level tighter, so "a | b & c" is a | (b & c).
    while (l && Eat('|')) {
      NodeP r = And();
      if (!r) return nullptr;
      l = Make(Op::Or, l, r);
    }
    return l;
  }
  NodeP And() {
    NodeP l = Compare();
    while (l && Eat('&')) {
      NodeP r = Compare();
      if (!r) return nullptr;
      l = Make(Op::And, l, r);
    }
    return l;
  }
  NodeP Compare() {
    NodeP l = Unary();
    if (!l) return nullptr;
    Skip();
    Cmp c;
    std::string_view rest = s_.substr(pos_);
    // Two-character operators are tested first; otherwise "<=" would be taken as "<" and the "="
    // left over would fail as an operand.
    if (rest.substr(0, 2) == "!=" || rest.substr(0, 2) == "<>") { c = Cmp::Ne; pos_ += 2; }
    else if (rest.substr(0, 2) == "<=") { c = Cmp::Le; pos_ += 2; }
    else if (rest.substr(0, 2) == ">=") { c = Cmp::Ge; pos_ += 2; }
    else if (!rest.empty() && rest[0] == '=') { c = Cmp::Eq; pos_ += 1; }
    else if (!rest.empty() && rest[0] == '<') { c = Cmp::Lt; pos_ += 1; }
    else if (!rest.empty() && rest[0] == '>') { c = Cmp::Gt; pos_ += 1; }
    else return l;
    // Only one comparison is read per level, so "a = b = c" stops at the second "=" and Run
    // reports an error there. Parentheses are needed to compare a result.
    NodeP r = Unary();
    if (!r) return nullptr;
    NodeP n = Make(Op::Cmp, l, r);
    n->cmp = c;
    return n;
  }
  NodeP Unary() {
    Skip();
    // "!" followed by "=" is not a negation. As Unary binds tighter than Compare, "!a = b" means
    // (!a) = b.
    if (pos_ < s_.size() && s_[pos_] == '!' && !(pos_ + 1 < s_.size() && s_[pos_ + 1] == '=')) {
      ++pos_;
      NodeP a = Unary();
      return a ? Make(Op::Not, a) : nullptr;
    }
    if (Eat('-')) {
      NodeP a = Unary();
      return a ? Make(Op::Neg, a) : nullptr;
    }
    return Primary();
  }
  NodeP Primary() {
    Skip();
    if (pos_ >= s_.size()) return nullptr;
    char c = s_[pos_];
    if (c == '(') {
      ++pos_;
      NodeP n = Or();
      if (!n || !Eat(')')) return nullptr;
      return n;
    }
    if (c == '"' || c == '{') {
      char close = c == '"' ? '"' : '}';
      ++pos_;
      std::string t;
      while (pos_ < s_.size() && s_[pos_] != close) {
        // Within quotes a backslash takes the next character literally, so "a\"b" yields a"b.
        // Within braces it is an ordinary character. A literal without its closing mark is an
        // error.
        if (s_[pos_] == '\\' && close == '"' && pos_ + 1 < s_.size()) ++pos_;
        t += s_[pos_++];
      }
      if (pos_ >= s_.size()) return nullptr;
      ++pos_;
      NodeP n = Make(Op::Text);
      n->text = std::move(t);
      return n;
    }
    if (std::isdigit(static_cast<unsigned char>(c)) || c == '.') {
      // strtod needs a terminated string, which a string_view does not promise, so up to 64
      // characters are copied. The end pointer tells how far to advance: "1.5e3 &" moves pos_ by
      // 5. A lone "." converts nothing and is an error.
      std::string num(s_.substr(pos_, std::min<std::size_t>(64, s_.size() - pos_)));
      char* end = nullptr;
      double d = std::strtod(num.c_str(), &end);
      if (end == num.c_str()) return nullptr;
      pos_ += static_cast<std::size_t>(end - num.c_str());
      NodeP n = Make(Op::Number);
      n->number = d;
      return n;
    }
    if (c == '@') {
      ++pos_;
      bool avail;
      if (MatchWord("IsAvailable")) avail = true;
      else if (MatchWord("IsUnavailable")) avail = false;
      else if (MatchWord("All")) {
        // @All takes no parentheses and becomes the constant 1, which Truth accepts for every
        // note.
        NodeP n = Make(Op::Number);
        n->number = 1;
        return n;
      } else return nullptr;
      if (!Eat('(')) return nullptr;
      Skip();
      std::string name = Name();
      if (name.empty() || !Eat(')')) return nullptr;
      NodeP n = Make(avail ? Op::IsAvailable : Op::IsUnavailable);
      n->text = std::move(name);
      return n;
    }
    std::string name = Name();
    if (name.empty()) return nullptr;
    NodeP n = Make(Op::ItemRef);
    n->text = std::move(name);
    return n;
  }
  std::string Name() {
    std::size_t start = pos_;
    while (pos_ < s_.size()) {
      char c = s_[pos_];
      // Digits and dots are allowed only after the first character, so a name can't be confused
      // with a number. An empty result tells Primary that no name starts here.
      bool ok = std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == '$' ||
                (pos_ > start && (std::isdigit(static_cast<unsigned char>(c)) || c == '.'));
      if (!ok) break;
      ++pos_;
    }
    return std::string(s_.substr(start, pos_ - start));
  }

  std::string_view s_;
  std::size_t pos_ = 0;
};

// --- evaluation ------------------------------------------------------------

struct Value {
  enum Kind { Number, Text, Time } kind = Text;
  std::vector<double> numbers;
  std::vector<std::string> texts;
  std::vector<std::int64_t> times;
};

Value NumberValue(double d) {
  Value v;
  v.kind = Value::Number;
  v.numbers = {d};
  return v;
}

Value ItemValue(const Note& note, const std::string& name) {
  Value v;
  Item* it = note.Find(name, true);
  if (!it) {
    v.texts = {""};
    return v;
  }
  const BYTE* p = it->Data();
  DWORD n = it->Size();
  WORD type = it->Type();
  // The first two bytes are the type, so one number needs 10 bytes. A shorter item falls through
  // to the last branch and counts as "".
  if (type == TYPE_NUMBER && n >= 10) {
    v.kind = Value::Number;
    // Reads each complete 8-byte number and ignores a shorter rest: 26 bytes give three. memcpy is
    // used because offset 2 need not be aligned for a double.
    for (DWORD at = 2; at + 8 <= n; at += 8) {
      double d;
      std::memcpy(&d, p + at, 8);
      v.numbers.push_back(d);
    }
  } else if (type == TYPE_TIME && n >= 10) {
    v.kind = Value::Time;
    v.times.push_back(TimeToCount(TIMEDATE{{GetD(p + 2), GetD(p + 6)}}));
  } else if (type == TYPE_TEXT) {
    v.texts.emplace_back(reinterpret_cast<const char*>(p + 2), n - 2);
  } else if (type == TYPE_TEXT_LIST && n >= 4) {
    WORD count = GetW(p + 2);
    // After type and count comes a table of two-byte lengths, then the texts without gaps. With
    // count 2 and lengths 3 and 1, the texts start at 8 and 11 and end at 12.
    DWORD at = 4u + 2u * count;
    // The length table must fit in the item before any length is read, and each text is checked
    // against the end below. A list that runs past its end keeps the entries read so far.
    for (WORD i = 0; i < count && 4u + 2u * count <= n; ++i) {
      WORD len = GetW(p + 4 + 2 * i);
      if (at + len > n) break;
      v.texts.emplace_back(reinterpret_cast<const char*>(p + at), len);
      at += len;
    }
  } else {
    v.texts = {""};
  }
  return v;
}

bool Truth(const Value& v) {
  // Only the first number decides. Texts and times are false, so a formula made of just a text
  // item selects nothing.
  return v.kind == Value::Number && !v.numbers.empty() && v.numbers[0] != 0;
}

template <typename T, typename F>
bool AnyPair(const std::vector<T>& a, const std::vector<T>& b, F f) {
  // An empty list forms no pairs, so even != fails on it. For a list "x", "y", both = "x" and !=
  // "x" hold, as each finds a pair of its own.
  for (auto& x : a)
    for (auto& y : b)
      if (f(x, y)) return true;
  return false;
}

bool CmpHolds(Cmp c, int order) {
  switch (c) {
    case Cmp::Eq: return order == 0;
    case Cmp::Ne: return order != 0;
    case Cmp::Lt: return order < 0;
    case Cmp::Gt: return order > 0;
    case Cmp::Le: return order <= 0;
    case Cmp::Ge: return order >= 0;
  }
  return false;
}

bool Compare(Cmp c, const Value& a, const Value& b) {
  // With different kinds only != holds. When a number item is absent, "Count < 5" is therefore
  // false and "Count != 5" true.
  if (a.kind != b.kind) return c == Cmp::Ne;
  switch (a.kind) {
    case Value::Number:
      return AnyPair(a.numbers, b.numbers, [c](double x, double y) {
        return CmpHolds(c, x < y ? -1 : (x > y ? 1 : (x == y ? 0 : 2)));
      });
    case Value::Time:
      return AnyPair(a.times, b.times, [c](std::int64_t x, std::int64_t y) {
        return CmpHolds(c, x < y ? -1 : (x > y ? 1 : 0));
      });
    case Value::Text:
      return AnyPair(a.texts, b.texts,
                     [c](const std::string& x, const std::string& y) { return CmpHolds(c, ICompare(x, y)); });
  }
  return false;
}

Value Eval(const FormulaNode& n, const Note& note) {
  switch (n.op) {
    case Op::Number: return NumberValue(n.number);
    case Op::Text: {
      Value v;
      v.texts = {n.text};
      return v;
    }
    case Op::ItemRef: return ItemValue(note, n.text);
    case Op::IsAvailable: return NumberValue(note.Find(n.text, true) ? 1 : 0);
    case Op::IsUnavailable: return NumberValue(note.Find(n.text, true) ? 0 : 1);
    case Op::Not: return NumberValue(Truth(Eval(*n.a, note)) ? 0 : 1);
    case Op::Neg: {
      // Negates each entry of a number list. Another kind gives the empty text list, not an error.
      Value v = Eval(*n.a, note);
      if (v.kind != Value::Number) return Value{};
      for (auto& d : v.numbers) d = -d;
      return v;
    }
    // The right side is evaluated only if the left is true; Or likewise skips it when the left is
    // true. Logical results are the number 1 or 0, so they can be compared or negated again.
    case Op::And: return NumberValue(Truth(Eval(*n.a, note)) && Truth(Eval(*n.b, note)) ? 1 : 0);
    case Op::Or: return NumberValue(Truth(Eval(*n.a, note)) || Truth(Eval(*n.b, note)) ? 1 : 0);
    case Op::Cmp: return NumberValue(Compare(n.cmp, Eval(*n.a, note), Eval(*n.b, note)) ? 1 : 0);
  }
  return Value{};
}

// Recognizes formulas built solely from status equalities joined by "|", with item and number in
// either order: "WQMsgStatus = 1 | 2 = WQMsgStatus" gives 1, 2. Anything else returns false,
// perhaps after some values were added, so the list counts only on true. "-1" does not match, as
// it parses to Neg over a number.
bool StatusTests(const FormulaNode& n, std::vector<double>* values) {
  if (n.op == Op::Or) return StatusTests(*n.a, values) && StatusTests(*n.b, values);
  if (n.op != Op::Cmp || n.cmp != Cmp::Eq) return false;
  const FormulaNode* item = n.a.get();
  const FormulaNode* num = n.b.get();
  if (item->op != Op::ItemRef) std::swap(item, num);
  if (item->op != Op::ItemRef || num->op != Op::Number || !IEqual(item->text, "WQMsgStatus")) return false;
  values->push_back(num->number);
  return true;
}

constexpr char kMagic[4] = {'Z', 'F', 'M', '1'};

}  // namespace

STATUS ParseFormula(std::string_view text, Formula* out, WORD* errOffset) {
  // Cleared first, so a failed parse leaves a null root. EvalFormula takes a null root as "select
  // everything", so callers must check the status before evaluating.
  out->root.reset();
  Parser p(text);
  return p.Run(&out->root, errOffset);
}

STATUS LoadFormula(HANDLE hFormula, Formula* out) {
  out->root.reset();
  // No formula is valid input: the root stays null and every note is selected.
  if (!hFormula) return NOERROR;
  const BYTE* p = static_cast<const BYTE*>(OSLockObject(hFormula));
  DWORD size = 0;
  if (!p || OSMemGetSize(hFormula, &size) != NOERROR) return ERR_ZDB_BAD_HANDLE;
  // The size test comes first, so that size - 8 can't wrap. A block of 20 bytes may hold at most
  // 12 bytes of text.
  if (size < 8 || std::memcmp(p, kMagic, 4) != 0 || GetD(p + 4) > size - 8) return ERR_ZDB_FORMULA;
  // The view points into the block, but the parser copies names and literals into the nodes, so
  // the finished tree does not depend on it.
  std::string_view text(reinterpret_cast<const char*>(p + 8), GetD(p + 4));
  return ParseFormula(text, out, nullptr);
}

bool EvalFormula(const Formula& f, const Note& note) {
  return !f.root || Truth(Eval(*f.root, note));
}

bool FormulaStatusValues(const Formula& f, std::vector<double>* values) {
  values->clear();
  // A null root gives false, since it selects all notes and not a set of status values.
  return f.root && StatusTests(*f.root, values);
}

}  // namespace zdb

using namespace zdb;

STATUS ZDBFormulaCompile(const char*, WORD, const char* text, WORD textLen, HANDLE* retFormula,
                         WORD* retFormulaLen, WORD* retErrorOffset) {
  if (!retFormula || !text) return ERR_ZDB_BAD_ARG;
  *retFormula = NULLHANDLE;
  RegisterStatusTexts();
  // 0xFFFF as length means the text is zero-terminated; any other length is taken as given.
  std::string_view t = textLen == 0xFFFF ? std::string_view(text) : std::string_view(text, textLen);
  Formula f;
  // On a syntax error *retFormula stays NULLHANDLE. ZDBFormulaEvaluate would take that as a
  // formula that selects every note, so the caller has to check the status.
  STATUS s = ParseFormula(t, &f, retErrorOffset);
  if (s != NOERROR) return s;
  // The compiled form keeps the checked text; searches parse it again.
  HANDLE h;
  // Layout: 4 bytes of kMagic, 4 bytes of text length, then the text without a terminator.
  // LoadFormula checks these same offsets.
  s = OSMemAlloc(kMemType, static_cast<DWORD>(8 + t.size()), &h);
  if (s != NOERROR) return s;
  BYTE* p = static_cast<BYTE*>(OSLockObject(h));
  std::memcpy(p, kMagic, 4);
  PutD(p + 4, static_cast<DWORD>(t.size()));
  std::memcpy(p + 8, t.data(), t.size());
  OSUnlockObject(h);
  *retFormula = h;
  // The full size can exceed a WORD, so it is capped here; the length stored in the block stays
  // exact.
  if (retFormulaLen) *retFormulaLen = static_cast<WORD>(std::min<std::size_t>(8 + t.size(), 0xFFFF));
  return NOERROR;
}

STATUS ZDBFormulaEvaluate(HANDLE formula, HANDLE note, BOOL* retSelected) {
  auto n = GetNote(note);
  if (!n) return ERR_ZDB_BAD_HANDLE;
  Formula f;
  STATUS s = LoadFormula(formula, &f);
  if (s != NOERROR) return s;
  if (retSelected) *retSelected = EvalFormula(f, *n) ? TRUE_ : FALSE_;
  return NOERROR;
}
