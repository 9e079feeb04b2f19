// Address services: RFC 822 address parser.
//
// A table-driven scanner (character classes) feeds a table-driven LR
// parser.  A token is shifted only after a trial run on a copy of the state
// stack shows that it can be shifted; only then are the reductions before
// it carried out with their actions, so no action runs on a path that an
// error repair later discards.  On a syntax error the parser tries to insert,
// replace or delete one token, judged by how far a trial parse then gets.
#include "asparse822.h"

#include <cstring>
#include <string>
#include <vector>

#include "asconfig.h"
#include "astext.h"

namespace {

// Terminals.
enum Tok : int { T_ERROR = 0, T_END, T_LT, T_GT, T_AT, T_COLON, T_DOT, T_ATOM, T_DLIT, T_QSTR };
constexpr int kTerminals = 10;

// Nonterminals.
enum NT : int {
  N_ADDRESS, N_ROUTEADDR, N_ROUTE, N_ADDRSPEC, N_LOCALPART, N_DOMAIN, N_SUBDOMAIN, N_DOMAINREF,
  N_DOMAINLIT, N_WORD, N_PHRASEWORD, N_ROUTEOPT, N_ATDOMAIN, N_ATDOMAINLIST, N_WORDLIST,
  N_SUBDOMAINLIST, N_COUNT
};

struct Production {
  int lhs;  // -1 for the goal
  int len;
};

// goal = address end-of-text, then the productions of the address grammar.
constexpr Production kProd[] = {
    {-1, 2},              // 0 goal = address END
    {N_ADDRESS, 1},       // 1 address = bare-addr
    {N_ADDRESS, 2},       // 2 address = phrase-word route-addr
    {N_ROUTEADDR, 4},     // 3 route-addr = "<" route-opt bare-addr ">"
    {N_ROUTE, 2},         // 4 route = at-domain-list ":"
    {N_ADDRSPEC, 3},      // 5 bare-addr = local-part "@" domain
    {N_LOCALPART, 1},     // 6 local-part = word-list
    {N_DOMAIN, 1},        // 7 domain = sub-domain-list
    {N_SUBDOMAIN, 1},     // 8 sub-domain = domain-ref
    {N_SUBDOMAIN, 1},     // 9 sub-domain = domain-literal
    {N_DOMAINREF, 1},     // 10 domain-ref = atom
    {N_DOMAINLIT, 1},     // 11 domain-literal = domain literal
    {N_WORD, 1},          // 12 word = atom
    {N_WORD, 1},          // 13 word = quoted string
    {N_PHRASEWORD, 1},    // 14 phrase-word = atom
    {N_PHRASEWORD, 1},    // 15 phrase-word = quoted string
    {N_ROUTEOPT, 0},      // 16 route-opt =
    {N_ROUTEOPT, 1},      // 17 route-opt = route
    {N_ATDOMAIN, 2},      // 18 at-domain = "@" domain
    {N_ATDOMAINLIST, 1},  // 19 at-domain-list = at-domain
    {N_ATDOMAINLIST, 2},  // 20 at-domain-list = at-domain-list at-domain
    {N_WORDLIST, 1},      // 21 word-list = word
    {N_WORDLIST, 3},      // 22 word-list = word-list "." word
    {N_SUBDOMAINLIST, 1}, // 23 sub-domain-list = sub-domain
    {N_SUBDOMAINLIST, 3}, // 24 sub-domain-list = sub-domain-list "." sub-domain
};

constexpr int kStates = 35;
constexpr int ACCEPT = 100;

// The LALR(1) automaton of the grammar above.  Per state: shifts by
// terminal (0 none, ACCEPT for end of text in state 1), the default
// reduction (-1 none) and one lookahead-specific reduction.
struct StateRow {
  int shift[kTerminals];
  int defaultReduce;
  int laToken;
  int laReduce;
};

//                         err end  <   >   @   :   .  atom dlit qstr
constexpr StateRow kTable[kStates] = {
    /* 0 */ {{0, 0, 0, 0, 0, 0, 0, 7, 0, 8}, -1, -1, -1},
    /* 1 */ {{0, ACCEPT, 0, 0, 0, 0, 0, 0, 0, 0}, -1, -1, -1},
    /* 2 */ {{0}, 1, -1, -1},
    /* 3 */ {{0, 0, 9, 0, 0, 0, 0, 0, 0, 0}, -1, -1, -1},
    /* 4 */ {{0, 0, 0, 0, 11, 0, 0, 0, 0, 0}, -1, -1, -1},
    /* 5 */ {{0, 0, 0, 0, 0, 0, 12, 0, 0, 0}, 6, -1, -1},
    /* 6 */ {{0}, 21, -1, -1},
    /* 7 */ {{0}, 12, T_LT, 14},
    /* 8 */ {{0}, 13, T_LT, 15},
    /* 9 */ {{0, 0, 0, 0, 13, 0, 0, 0, 0, 0}, 16, -1, -1},
    /* 10 */ {{0}, 2, -1, -1},
    /* 11 */ {{0, 0, 0, 0, 0, 0, 0, 23, 24, 0}, -1, -1, -1},
    /* 12 */ {{0, 0, 0, 0, 0, 0, 0, 25, 0, 26}, -1, -1, -1},
    /* 13 */ {{0, 0, 0, 0, 0, 0, 0, 23, 24, 0}, -1, -1, -1},
    /* 14 */ {{0, 0, 0, 0, 0, 0, 0, 25, 0, 26}, -1, -1, -1},
    /* 15 */ {{0}, 17, -1, -1},
    /* 16 */ {{0, 0, 0, 0, 13, 30, 0, 0, 0, 0}, -1, -1, -1},
    /* 17 */ {{0}, 19, -1, -1},
    /* 18 */ {{0}, 5, -1, -1},
    /* 19 */ {{0, 0, 0, 0, 0, 0, 32, 0, 0, 0}, 7, -1, -1},
    /* 20 */ {{0}, 23, -1, -1},
    /* 21 */ {{0}, 8, -1, -1},
    /* 22 */ {{0}, 9, -1, -1},
    /* 23 */ {{0}, 10, -1, -1},
    /* 24 */ {{0}, 11, -1, -1},
    /* 25 */ {{0}, 12, -1, -1},
    /* 26 */ {{0}, 13, -1, -1},
    /* 27 */ {{0}, 22, -1, -1},
    /* 28 */ {{0}, 18, -1, -1},
    /* 29 */ {{0, 0, 0, 33, 0, 0, 0, 0, 0, 0}, -1, -1, -1},
    /* 30 */ {{0}, 4, -1, -1},
    /* 31 */ {{0}, 20, -1, -1},
    /* 32 */ {{0, 0, 0, 0, 0, 0, 0, 23, 24, 0}, -1, -1, -1},
    /* 33 */ {{0}, 3, -1, -1},
    /* 34 */ {{0}, 24, -1, -1},
};

int shiftOf(int state, int tok) { return kTable[state].shift[tok]; }

int gotoOf(int state, int nt) {
  switch (state) {
    case 0:
      switch (nt) {
        case N_ADDRESS: return 1;
        case N_ADDRSPEC: return 2;
        case N_PHRASEWORD: return 3;
        case N_LOCALPART: return 4;
        case N_WORDLIST: return 5;
        case N_WORD: return 6;
      }
      break;
    case 3:
      if (nt == N_ROUTEADDR) return 10;
      break;
    case 9:
      switch (nt) {
        case N_ROUTEOPT: return 14;
        case N_ROUTE: return 15;
        case N_ATDOMAINLIST: return 16;
        case N_ATDOMAIN: return 17;
      }
      break;
    case 11:
    case 13:
      switch (nt) {
        case N_DOMAIN: return state == 11 ? 18 : 28;
        case N_SUBDOMAINLIST: return 19;
        case N_SUBDOMAIN: return 20;
        case N_DOMAINREF: return 21;
        case N_DOMAINLIT: return 22;
      }
      break;
    case 12:
      if (nt == N_WORD) return 27;
      break;
    case 14:
      switch (nt) {
        case N_ADDRSPEC: return 29;
        case N_LOCALPART: return 4;
        case N_WORDLIST: return 5;
        case N_WORD: return 6;
      }
      break;
    case 16:
      if (nt == N_ATDOMAIN) return 31;
      break;
    case 32:
      switch (nt) {
        case N_SUBDOMAIN: return 34;
        case N_DOMAINREF: return 21;
        case N_DOMAINLIT: return 22;
      }
      break;
  }
  return -1;
}

// Reduction of a state for a lookahead, -1 when none.
int reductionOf(int state, int tok) {
  const StateRow& row = kTable[state];
  if (row.laToken >= 0 && row.laToken == tok) return row.laReduce;
  return row.defaultReduce;
}

// ---- Scanner --------------------------------------------------------------

// Character classes of the bytes 0..127; 128..255 count as class 13.
int charClass(unsigned char c) {
  switch (c) {
    case '<': return 0;
    case '>': return 1;
    case '@': return 2;
    case ':': return 3;
    case '.': return 4;
    case ' ': return 5;
    case 0: return 6;
    case '"': return 8;
    case '(': return 9;
    case ')': return 10;
    case '[': return 11;
    case ']': return 12;
    case '\\': return 14;
    case '\r': return 15;
  }
  if (c >= 128 || c < 32 || c == 127 || c == ',' || c == ';') return 13;
  return 7;  // every other printable character is an atom character
}

bool canBeginToken(unsigned char c) {
  int k = charClass(c);
  return k <= 9 || k == 11;
}

struct Token {
  int kind;
  int pos;  // in the input buffer; -1 for an inserted token (no text)
  int len;
};

constexpr int kMaxTokens = 4096;

// Scans the whole input (behind the leading line feed) into tokens.
std::vector<Token> scanAll(const char* buf) {
  std::vector<Token> out;
  int i = 1;
  auto emit = [&](int kind, int pos, int len) { out.push_back({kind, pos, len}); };
  for (;;) {
    unsigned char c = static_cast<unsigned char>(buf[i]);
    int k = charClass(c);
    if (k == 5) {
      ++i;
      continue;
    }
    if (k == 6) {
      emit(T_END, i, 0);
      return out;
    }
    if (k == 9) {  // comment: "(" + at least one character + ")"
      int start = i++;
      bool any = false;
      for (;;) {
        unsigned char d = static_cast<unsigned char>(buf[i]);
        if (d == 0 || d == '\r' || d == '(') {
          emit(T_ERROR, start, i - start);
          break;
        }
        if (d == ')') {
          if (!any) emit(T_ERROR, start, i - start);
          ++i;
          break;
        }
        if (d == '\\') {
          if (buf[i + 1] == 0) {
            ++i;
            continue;  // the end of text ends it as an error
          }
          i += 2;
        } else {
          ++i;
        }
        any = true;
      }
      continue;
    }
    if (k <= 4) {
      static const int kOne[] = {T_LT, T_GT, T_AT, T_COLON, T_DOT};
      emit(kOne[k], i, 1);
      ++i;
      continue;
    }
    if (k == 7) {
      int start = i;
      while (charClass(static_cast<unsigned char>(buf[i])) == 7) ++i;
      emit(T_ATOM, start, i - start);
      continue;
    }
    if (k == 8 || k == 11) {  // quoted string or domain literal
      int start = i++;
      bool ok = false;
      for (;;) {
        unsigned char d = static_cast<unsigned char>(buf[i]);
        if (d == 0) break;
        if (d == '\\') {
          if (buf[i + 1] == 0) {
            ++i;
            break;
          }
          i += 2;
          continue;
        }
        if (k == 8 && d == '"') {
          ++i;
          ok = true;
          break;
        }
        if (k == 11 && d == ']') {
          ++i;
          ok = true;
          break;
        }
        if (d == '\r' || (k == 11 && d == '[')) break;
        ++i;
      }
      emit(ok ? (k == 8 ? T_QSTR : T_DLIT) : T_ERROR, start, i - start);
      continue;
    }
    // A character that cannot begin a token: one error token up to the
    // next character that can.
    int start = i;
    while (buf[i] && !canBeginToken(static_cast<unsigned char>(buf[i]))) ++i;
    emit(T_ERROR, start, i - start);
  }
}

// ---- Parser ---------------------------------------------------------------

constexpr int kStateStack = 180;
constexpr int kNodes = 200;
constexpr int kTrialTokens = 40;
constexpr int kMaxRepairs = 4 * kMaxTokens;

enum NodeKind { LocalWord, QuotedString, DomainRef, DomainLiteral };

struct Node {
  NodeKind kind;
  int pos;
  int len;
  int next;  // 0 ends the list
};

struct StackEntry {
  int state;
  Token tok;   // the token shifted into this entry (terminals)
  int head;    // node list of a nonterminal value
  int tail;
};

struct Parser {
  char input[AS_BUFSIZE + 3];
  std::vector<Token> toks;
  std::vector<StackEntry> stack;
  Node nodes[kNodes];
  int nodeCount = 0;  // numbering starts at 1
  STATUS failure = 0;
};

Parser g_parser;

// Trial parse: how many tokens of `seq` (at most kTrialTokens) the
// configuration `states` shifts; accepting counts the end of text.
int trialConsumed(std::vector<int> states, const std::vector<Token>& seq) {
  int consumed = 0;
  for (const Token& t : seq) {
    if (consumed >= kTrialTokens) break;
    for (;;) {
      int s = states.back();
      if (s == 1 && t.kind == T_END) return consumed + 1;
      int to = shiftOf(s, t.kind);
      if (to) {
        if (states.size() >= static_cast<size_t>(kStateStack)) return consumed;
        states.push_back(to);
        ++consumed;
        break;
      }
      int r = reductionOf(s, t.kind);
      if (r < 0) return consumed;
      const Production& p = kProd[r];
      states.resize(states.size() - p.len);
      int g = gotoOf(states.back(), p.lhs);
      if (g < 0) return consumed;
      states.push_back(g);
    }
  }
  return consumed;
}

std::vector<int> stateList(const Parser& ps) {
  std::vector<int> s;
  s.reserve(ps.stack.size());
  for (const StackEntry& e : ps.stack) s.push_back(e.state);
  return s;
}

bool canShift(const std::vector<int>& states, int kind) {
  return trialConsumed(states, {Token{kind, -1, 0}}) == 1;
}

int newNode(Parser& ps, NodeKind kind, const Token& t) {
  if (ps.nodeCount + 1 >= kNodes) {
    ps.failure = 2;
    return 0;
  }
  int n = ++ps.nodeCount;
  ps.nodes[n] = Node{kind, t.pos, t.len, 0};
  return n;
}

// Joins the texts of a node list with "." into a work buffer; a result
// that would pass AS_MAXTEXT characters is refused.
void buildText(Parser& ps, int head, char* out) {
  out[0] = 0;
  std::string text;
  for (int n = head; n; n = ps.nodes[n].next) {
    if (n != head) text += '.';
    if (ps.nodes[n].pos >= 0) text.append(ps.input + ps.nodes[n].pos, ps.nodes[n].len);
  }
  if (text.size() > static_cast<size_t>(AS_MAXTEXT)) {
    ps.failure = 3;
    return;
  }
  std::memcpy(out, text.c_str(), text.size() + 1);
}

// Carries out one reduction with its action.
bool reduce(Parser& ps, int r) {
  const Production& p = kProd[r];
  size_t base = ps.stack.size() - p.len;
  StackEntry* rhs = ps.stack.data() + base;
  StackEntry val{0, Token{T_ERROR, -1, 0}, 0, 0};
  switch (r) {
    case 10: val.head = val.tail = newNode(ps, DomainRef, rhs[0].tok); break;
    case 11: val.head = val.tail = newNode(ps, DomainLiteral, rhs[0].tok); break;
    case 12: val.head = val.tail = newNode(ps, LocalWord, rhs[0].tok); break;
    case 13: val.head = val.tail = newNode(ps, QuotedString, rhs[0].tok); break;
    case 8: case 9: case 21: case 23:
      val.head = rhs[0].head;
      val.tail = rhs[0].tail;
      break;
    case 22: case 24:
      val.head = rhs[0].head;
      val.tail = rhs[2].tail;
      if (rhs[0].tail) ps.nodes[rhs[0].tail].next = rhs[2].head;
      break;
    case 6: buildText(ps, rhs[0].head, szLocalPart); break;
    case 7: buildText(ps, rhs[0].head, szDomain); break;
    default: break;
  }
  if (ps.failure) return false;
  ps.stack.resize(base);
  int g = gotoOf(ps.stack.back().state, p.lhs);
  if (g < 0) return false;
  val.state = g;
  ps.stack.push_back(val);
  return true;
}

enum class Step { Shifted, Accepted, Error, Failed };

// Reduces as needed and shifts t, or reports a syntax error without
// touching the configuration.
Step advance(Parser& ps, const Token& t) {
  if (!canShift(stateList(ps), t.kind)) return Step::Error;
  for (;;) {
    int s = ps.stack.back().state;
    if (s == 1 && t.kind == T_END) return Step::Accepted;
    int to = shiftOf(s, t.kind);
    if (to) {
      if (ps.stack.size() >= static_cast<size_t>(kStateStack)) {
        ps.failure = 2;
        return Step::Failed;
      }
      ps.stack.push_back(StackEntry{to, t, 0, 0});
      return Step::Shifted;
    }
    int r = reductionOf(s, t.kind);
    if (r < 0 || !reduce(ps, r)) {
      if (!ps.failure) ps.failure = 3;
      return Step::Failed;
    }
  }
}

// One repair at token index i; false when the text cannot be repaired.
bool repair(Parser& ps, size_t i) {
  std::vector<int> states = stateList(ps);
  std::vector<int> expected;
  for (int k = 1; k < kTerminals; ++k)
    if (canShift(states, k)) expected.push_back(k);
  const Token offending = ps.toks[i];
  auto window = [&](size_t from) {
    std::vector<Token> seq;
    for (size_t j = from; j < ps.toks.size() && seq.size() < kTrialTokens + 1; ++j) seq.push_back(ps.toks[j]);
    return seq;
  };
  int bestIns = -1000, insTok = -1;
  int bestRep = -1000, repTok = -1;
  std::vector<Token> rest = window(i);
  for (int k : expected) {
    std::vector<Token> seq{Token{k, -1, 0}};
    seq.insert(seq.end(), rest.begin(), rest.end());
    int score = trialConsumed(states, seq) - 1;
    if (score > bestIns) {
      bestIns = score;
      insTok = k;
    }
  }
  if (offending.kind == T_END) {
    if (bestIns < 1) return false;
    ps.toks.insert(ps.toks.begin() + static_cast<long>(i), Token{insTok, -1, 0});
    return true;
  }
  std::vector<Token> after = window(i + 1);
  for (int k : expected) {
    std::vector<Token> seq{Token{k, -1, 0}};
    seq.insert(seq.end(), after.begin(), after.end());
    int score = trialConsumed(states, seq);
    if (score > bestRep) {
      bestRep = score;
      repTok = k;
    }
  }
  int del = trialConsumed(states, after) + 1;
  if (insTok >= 0 && bestIns > bestRep && bestIns > del && bestIns >= 3) {
    ps.toks.insert(ps.toks.begin() + static_cast<long>(i), Token{insTok, -1, 0});
  } else if (repTok >= 0 && bestRep >= bestIns && bestRep > del && bestRep >= 3) {
    ps.toks[i] = Token{repTok, -1, 0};
  } else {
    ps.toks.erase(ps.toks.begin() + static_cast<long>(i));
  }
  return true;
}

// The internal steps.
void inputi(Parser& ps, const char* text) {
  size_t n = std::strlen(text);
  ps.input[0] = '\n';
  std::memcpy(ps.input + 1, text, n);
  ps.input[n + 1] = 0;
  ps.input[n + 2] = 0;
}

void parsei(Parser& ps) {
  ps.stack.clear();
  ps.stack.push_back(StackEntry{0, Token{T_ERROR, -1, 0}, 0, 0});
  ps.nodeCount = 0;
  ps.failure = 0;
  ps.toks = scanAll(ps.input);
}

STATUS parse(Parser& ps) {
  if (ps.toks.size() > static_cast<size_t>(kMaxTokens)) return 2;
  size_t i = 0;
  int repairs = 0;
  while (i < ps.toks.size()) {
    Step st = advance(ps, ps.toks[i]);
    switch (st) {
      case Step::Accepted: return 0;
      case Step::Shifted: ++i; break;
      case Step::Failed: return ps.failure ? ps.failure : 3;
      case Step::Error:
        if (++repairs > kMaxRepairs || !repair(ps, i)) return 3;
        break;
    }
  }
  return 3;
}

void parset(Parser&) {}
void inputt(Parser&) {}

}  // namespace

STATUS ASParse822Address(const char* text) {
  if (!text || std::strlen(text) > static_cast<size_t>(AS_MAXTEXT)) return 3;
  Parser& ps = g_parser;
  inputi(ps, text);
  parsei(ps);
  STATUS rc = parse(ps);
  parset(ps);
  inputt(ps);
  // A repair can invent the whole domain ("user@" becomes "user@" plus an
  // empty inserted atom); such an address names no host and is refused.
  if (rc == 0 && szDomain[0] == 0) rc = 3;
  return rc;
}
