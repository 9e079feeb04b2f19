// The RFC 822 address-list parser: a character-class lexer and a state
// machine that builds, for each address of a list, a list of typed nodes
// (words, domains, phrase words, group and route markers, comments);
// addresses with several at signs after the local part are rewritten into
// the route form.  Also the reduction of one parsed address to its bare
// form (local part, "@", domain), the one-address and list front ends, and
// the case-insensitive bisection over {name, code} tables.
#include <cstring>
#include <string>

#include "ic.h"
#include "smtp_strings.h"

namespace {

// Lexer classes of the 128 characters; a byte of 128 or more reads as 127.
enum { C_SKIP, C_ILLEGAL, C_END, C_COMMA, C_AT, C_COLON, C_SEMI, C_LT, C_GT, C_BSL, C_WORD, C_LPAR, C_RPAR,
       C_QUOTE, C_LBRACK, C_RBRACK };

// A carriage return counts as illegal here, since only tab, newline and space are skipped. Callers
// pass what Get returned, so c is at most 127.
int ap_class(int c) {
  if (c == 0) return C_END;
  if (c == '\t' || c == '\n' || c == ' ') return C_SKIP;
  if (c < 32 || c == 127) return C_ILLEGAL;
  switch (c) {
    case ',': return C_COMMA;
    case '@': return C_AT;
    case ':': return C_COLON;
    case ';': return C_SEMI;
    case '<': return C_LT;
    case '>': return C_GT;
    case '\\': return C_BSL;
    case '(': return C_LPAR;
    case ')': return C_RPAR;
    case '"': return C_QUOTE;
    case '[': return C_LBRACK;
    case ']': return C_RBRACK;
    default: return C_WORD;
  }
}

// No state of ap_1adr accepts T_ERROR or T_RBRACK, so either one makes the address fail.
enum Token { T_END, T_ERROR, T_COMMA, T_AT, T_COLON, T_SEMI, T_COMMENT, T_LT, T_GT, T_WORD, T_INCLUDE,
             T_DLITERAL, T_RBRACK = 15 };

inline constexpr size_t kTokenMax = 1023;

// One Parser serves the whole list. full_parse renews start and current for every address, while
// the read position, the pushed character and both depths carry over.
struct Parser {
  int task;
  const unsigned char* text;
  size_t pos;
  int pushed;        // -1 none
  int groupDepth;
  int routeDepth;
  // 0 while the domains of a route may still be coming, 1 otherwise. It decides whether a comma
  // after a domain ends the address.
  int routing;
  APNode* start;
  APNode* current;
  std::string token;
  bool quoted;
  bool nomem;

  // The position does not move past the final NUL, so reading at the end keeps giving 0.
  int Get() {
    if (pushed >= 0) {
      const int c = pushed;
      pushed = -1;
      return c;
    }
    const int c = text[pos];
    if (c == 0) return 0;
    ++pos;
    return c >= 128 ? 127 : c;
  }
  // There is one slot, so a second Push before a Get would lose a character. NUL needs no push
  // because Get did not step over it.
  void Push(int c) {
    if (c != 0) pushed = c;
  }
  // The consumed text ends before a pushed-back character.
  size_t Consumed() const { return pos - (pushed > 0 ? 1 : 0); }
  // Adds a character to the token; past the longest token nothing is
  // added and *bad is set.
  void Keep(int c, bool* bad) {
    if (token.size() >= kTokenMax)
      *bad = true;
    else
      token += static_cast<char>(c);
  }

  // Leaves the text of the token in token and its quoting in quoted. Both are reset on entry, so a
  // caller must use them before it lexes again.
  int Lex() {
    token.clear();
    quoted = false;
    int c;
    do c = Get();
    while (ap_class(c) == C_SKIP);
    const int cls = ap_class(c);
    switch (cls) {
      case C_ILLEGAL: case C_BSL: return T_ERROR;
      case C_END: return T_END;
      case C_COMMA: return T_COMMA;
      case C_AT: return T_AT;
      case C_COLON: return T_COLON;
      case C_SEMI: return T_SEMI;
      case C_GT: return T_GT;
      case C_RBRACK: return T_RBRACK;
      case C_LT: {
        const int d = Get();
        if (d == '<') return T_INCLUDE;
        Push(d);
        return T_LT;
      }
      // A token that breaks (too long, or an illegal byte inside brackets
      // or parentheses) is read to its own end before it gives T_ERROR, so
      // that no part of it is read as a further address of the list.
      case C_WORD: case C_RPAR: {
        bool bad = false;
        Keep(c, &bad);
        for (;;) {
          const int d = Get();
          const int k = ap_class(d);
          // A backslash or a closing parenthesis inside a word is kept as it stands, though a
          // backslash that begins a token is an error.
          if (k == C_BSL || k == C_WORD || k == C_RPAR) {
            Keep(d, &bad);
          } else if (k == C_ILLEGAL) {
            return T_ERROR;
          } else {
            Push(d);
            break;
          }
        }
        return bad ? T_ERROR : T_WORD;
      }
      // Nested parentheses are kept and the outer pair is dropped: "(a(b)c)" gives the token
      // a(b)c. An escaped parenthesis is kept without its backslash and does not change level.
      case C_LPAR: {
        int level = 1;
        bool bad = false;
        for (;;) {
          int d = Get();
          const int k = ap_class(d);
          if (k == C_END) return T_ERROR;
          if (k == C_ILLEGAL) {
            bad = true;
            continue;
          }
          if (d == '\\') {
            d = Get();
            if (d == 0) return T_ERROR;
          } else if (d == '(') {
            ++level;
          } else if (d == ')') {
            if (--level == 0) return bad ? T_ERROR : T_COMMENT;
          }
          Keep(d, &bad);
        }
      }
      case C_QUOTE: {
        quoted = true;
        bool bad = false;
        // Character classes are not consulted between quotes, so control characters are kept and a
        // missing closing quote runs to the end of the text. An empty pair of quotes is a valid
        // word with an empty token.
        for (;;) {
          int d = Get();
          if (d == 0) return T_ERROR;
          if (d == '\\') {
            d = Get();
            if (d == 0) return T_ERROR;
          } else if (d == '"') {
            return bad ? T_ERROR : T_WORD;
          }
          Keep(d, &bad);
        }
      }
      case C_LBRACK: {
        // The literal keeps its brackets in the token, so ICStripAddress can copy it out as a
        // domain unchanged.
        token += '[';
        bool bad = false;
        for (;;) {
          int d = Get();
          const int k = ap_class(d);
          if (k == C_END) return T_ERROR;
          if (k == C_ILLEGAL) {
            bad = true;
            continue;
          }
          if (d == '\\') {
            d = Get();
            if (d == 0) return T_ERROR;
          }
          Keep(d, &bad);
          if (d == ']') return bad ? T_ERROR : T_DLITERAL;
        }
      }
      default: return T_ERROR;
    }
  }

  // The type, text and next of a fresh node are read before anything here sets them, so the
  // allocation has to come back zeroed.
  APNode* NewNode() {
    APNode* n = static_cast<APNode*>(ICHMallocGSM(AP_NODE, sizeof(APNode), task));
    if (!n) nomem = true;
    return n;
  }
  // Replaces any earlier text, which lets the placeholder of an unnamed route be renamed later. On
  // failure the text is null and nomem stops the parse.
  bool SetText(APNode* n, const std::string& t) {
    ICHFreeGSM(n->text, task);
    n->text = ICAllocStringN(AP_PFILL, task, t.data(), static_cast<DWORD>(t.size()));
    if (!n->text) nomem = true;
    return n->text != nullptr;
  }
  // A new empty node after the current one.
  bool New() {
    APNode* n = NewNode();
    if (!n) return false;
    n->next = current->next;
    current->next = n;
    current = n;
    return true;
  }
  // Fills the current node when it is still empty, else appends one.
  bool Fill(DWORD type, const std::string& t, bool q = false) {
    if (current->type != 0 && !New()) return false;
    current->type = type;
    current->quoted = q ? 1 : 0;
    return SetText(current, t);
  }
  // Adds a node even when the current one is still empty. The empty node left behind has type 0
  // and full_parse drops it.
  bool Append(DWORD type, const std::string& t, bool q = false) {
    if (!New()) return false;
    current->type = type;
    current->quoted = q ? 1 : 0;
    return SetText(current, t);
  }
  // Words are stored before their role is known; the token after them decides it. This retypes the
  // run from e through current and leaves comments as they are.
  void Mark(APNode* e, DWORD type) {
    for (APNode* n = e; n; n = n->next) {
      if (n->type != AP_COMMENT) n->type = type;
      if (n == current) break;
    }
  }
};

void FreeNodes(int task, APNode* n) {
  while (n) {
    APNode* next = n->next;
    ICHFreeGSM(n->text, task);
    ICHFreeGSM(n, task);
    n = next;
  }
}

// Route rewriting of an address with several at signs after its local part.
void ap_7to8(Parser& p, APNode* a, APNode* d) {
  // A is set when an at sign follows a finished domain, so without it there is nothing to rewrite.
  if (!a) return;
  // Cut the domains (and comments among them) after A.
  APNode* moved = a->next;
  a->next = nullptr;
  APNode* tail = a;
  APNode* rest = nullptr;  // nodes after the moved domains (route end etc.)
  APNode* rev = nullptr;
  // Putting every node in front of rev reverses the order: for u@a@b@c, A is the node of a, and b,
  // c come out as c, b.
  for (APNode* n = moved; n;) {
    APNode* next = n->next;
    if (n->type == AP_DOMAIN || n->type == AP_DLITERAL || n->type == AP_COMMENT) {
      n->next = rev;
      rev = n;
    } else {
      rest = n;
      break;
    }
    n = next;
  }
  tail->next = rest;
  if (!rev) return;
  APNode* revTail = rev;
  while (revTail->next) revTail = revTail->next;
  // D is the node that was current at the first at sign. It is a domain when the address began
  // with a route, and the local part otherwise. So <@x:u@a@b> becomes <@x,@b:u@a>.
  if (d && (d->type == AP_DOMAIN || d->type == AP_DLITERAL)) {
    // The address had a source route: the domains join its end.
    APNode* last = d;
    for (APNode* n = d; n && (n->type == AP_DOMAIN || n->type == AP_DLITERAL || n->type == AP_COMMENT); n = n->next)
      last = n;
    // The link to the local part must be saved in revTail before last->next is overwritten, or the
    // rest of the address would be lost.
    revTail->next = last->next;
    last->next = rev;
    return;
  }
  APNode* first = p.start;
  if (first->type != AP_LOCAL) {
    // Not the plain form: keep the domains after the address.
    revTail->next = tail->next;
    tail->next = rev;
    return;
  }
  // u@a@b@c -> <@c,@b:u@a>: route start with the local part, the moved
  // domains, the address, route end.
  APNode* startNode = p.NewNode();
  APNode* endNode = p.NewNode();
  if (!startNode || !endNode) {
    ICHFreeGSM(startNode, p.task);
    ICHFreeGSM(endNode, p.task);
    // Relinking keeps the cut nodes reachable from start. NewNode has set nomem, so full_parse
    // then frees them with the rest.
    revTail->next = tail->next;
    tail->next = rev;
    return;
  }
  startNode->type = AP_ROUTE_START;
  startNode->text = ICAllocString(AP_7TO8, p.task, first->text ? first->text : "");
  endNode->type = AP_ROUTE_END;
  APNode* last = first;
  while (last->next) last = last->next;
  // The end node must go on before the reversed domains are put in front. For u@a@b@c the list
  // then reads start, c, b, u, a, end.
  last->next = endNode;
  revTail->next = first;
  startNode->next = rev;
  p.start = startNode;
}

// One address: 0 parsed, 1 no more addresses, -1 did not parse.
int ap_1adr(Parser& p) {
  p.routing = 1;
  // State 10 begins an element, 11 adds an empty node first, 12 follows a word, and 13 opens a
  // route. State 0 wants a domain and 4 follows one; 1 and 6 read an include. States 7 and 9 close
  // a group or route, 3 follows a closer, and 8 and 5 finish with 0 or 1.
  int state = 10;
  APNode* e = nullptr;
  APNode* d = nullptr;
  APNode* a = nullptr;
  APNode* unnamedRoute = nullptr;
  for (;;) {
    // The results of the node-building calls below are ignored, so this check is what stops the
    // machine after a failed allocation.
    if (p.nomem) return -1;
    int t;
    switch (state) {
      case 10:
        e = p.current;
        t = p.Lex();
        switch (t) {
          case T_END:
            // An unclosed group shows up here: "g: a@b" gives one parsed address, and the next
            // call then fails because groupDepth is still 1.
            if (p.groupDepth || p.routeDepth) goto error;
            state = 5;
            break;
          // Stray commas before an address are passed over, so they do not produce empty
          // addresses.
          case T_COMMA: break;
          case T_AT:
            if (!d) d = e;
            p.routing = 0;
            state = 0;
            break;
          case T_COLON: state = 1; break;
          case T_SEMI: state = 7; break;
          case T_COMMENT: p.Fill(AP_COMMENT, p.token); state = 11; break;
          case T_LT:
            p.Fill(AP_WORD, "");
            // A route with no phrase gets an empty start node, which takes the first word found
            // later as its text. For <@x:u@a> that text is u.
            unnamedRoute = p.current;
            state = 13;
            break;
          case T_GT: state = 9; break;
          case T_WORD:
            p.Fill(AP_WORD, p.token, p.quoted);
            if (unnamedRoute) {
              p.SetText(unnamedRoute, p.token);
              unnamedRoute = nullptr;
            }
            state = 12;
            break;
          case T_INCLUDE: p.Fill(AP_INCLUDE, "Include"); state = 11; break;
          default: goto error;
        }
        break;
      case 11:
        p.New();
        state = 10;
        break;
      case 12:
        t = p.Lex();
        switch (t) {
          case T_END: case T_COMMA: p.Mark(e, AP_LOCAL); state = 8; break;
          case T_AT:
            if (!d) d = e;
            p.Mark(e, AP_LOCAL);
            p.New();
            state = 0;
            break;
          case T_COLON:
            // The depth outlives this call. In "g: a@b, c@d;" the first address holds the group
            // start, and the second holds the group end that brings the depth back to 0.
            ++p.groupDepth;
            p.Mark(e, AP_GROUP_PHRASE);
            e->type = AP_GROUP_START;
            state = 11;
            break;
          case T_SEMI: p.Mark(e, AP_LOCAL); e->type = AP_LOCAL; state = 7; break;
          case T_COMMENT: p.Append(AP_COMMENT, p.token); break;
          case T_LT: state = 13; break;
          case T_GT: state = 9; break;
          case T_WORD: p.Append(AP_WORD, p.token, p.quoted); break;
          default: goto error;
        }
        break;
      case 13:
        // In John Smith <u@a> the node of John becomes the route start and keeps its text, while
        // Smith becomes a phrase word.
        ++p.routeDepth;
        p.routing = 0;
        p.Mark(e, AP_PHRASE);
        e->type = AP_ROUTE_START;
        if (e != unnamedRoute) unnamedRoute = nullptr;
        state = 11;
        break;
      case 0:
        t = p.Lex();
        switch (t) {
          case T_COMMENT: p.Append(AP_COMMENT, p.token); break;
          case T_WORD: p.Fill(AP_DOMAIN, p.token); state = 4; break;
          case T_DLITERAL: p.Fill(AP_DLITERAL, p.token); state = 4; break;
          default: goto error;
        }
        break;
      case 4:
        t = p.Lex();
        switch (t) {
          case T_END:
            if (p.routing != 1) goto error;
            state = 8;
            break;
          // Before the colon of a route a comma separates its domains, as in <@x,@y:u@a>, so the
          // same address goes on.
          case T_COMMA: state = p.routing == 1 ? 8 : 11; break;
          case T_AT:
            // Keeps the first domain after which another at sign came; later ones must not move
            // it, since ap_7to8 cuts the list there.
            if (!a) a = p.current;
            p.New();
            state = 0;
            break;
          case T_COLON:
            if (p.routing == 1) goto error;
            p.routing = 1;
            state = 11;
            break;
          case T_SEMI: state = 7; break;
          case T_COMMENT: p.Append(AP_COMMENT, p.token); break;
          case T_GT: state = 9; break;
          default: goto error;
        }
        break;
      case 1:
        t = p.Lex();
        // A colon with no phrase before it must open the form :word:, and the word becomes the
        // text of the include node.
        if (t != T_WORD) goto error;
        p.Fill(AP_INCLUDE, p.token);
        state = 6;
        break;
      case 6:
        if (p.Lex() != T_COLON) goto error;
        state = 11;
        break;
      case 7:
        // A semicolon without an open group takes the depth to -1 and fails; the error exit sets
        // it back to 0.
        if (--p.groupDepth < 0) goto error;
        p.Append(AP_GROUP_END, "");
        state = 3;
        break;
      case 9:
        if (--p.routeDepth < 0) goto error;
        p.Append(AP_ROUTE_END, "");
        p.New();
        state = 3;
        break;
      case 3:
        t = p.Lex();
        switch (t) {
          case T_END: case T_COMMA: state = 8; break;
          case T_SEMI: state = 7; break;
          case T_COMMENT: p.Append(AP_COMMENT, p.token); break;
          default: goto error;
        }
        break;
      case 8:
        ap_7to8(p, a, d);
        return 0;
      case 5:
        ap_7to8(p, a, d);
        return 1;
      default: goto error;
    }
  }
error:
  // The parser goes on with the next address after a failure, so depths left open here must not
  // leak into it.
  p.groupDepth = p.routeDepth = 0;
  return -1;
}

// Takes the unescaped text of a word. An empty word needs quotes, as there would be nothing to
// show otherwise.
bool NeedsQuotes(const char* s) {
  if (!*s) return true;
  for (const char* c = s; *c; ++c) {
    const unsigned char u = static_cast<unsigned char>(*c);
    if (u <= 32 || u >= 127 || std::strchr("()<>@,;:\\\".[]", u)) {
      // A dot between other characters is fine bare: a.b passes, while .a, a. and a..b need
      // quotes.
      if (u == '.' && c != s && c[1] != '\0' && c[1] != '.') continue;
      return true;
    }
  }
  return false;
}

// Puts back the backslashes that Lex removed before quotes and backslashes.
void AppendQuoted(std::string& out, const char* s) {
  for (const char* c = s; *c; ++c) {
    if (*c == '"' || *c == '\\') out += '\\';
    out += *c;
  }
}

}  // namespace

// Returns a list the caller frees with free_parse. Null means no text, no address in it, or a
// failed allocation, in which case everything built so far is freed.
FPParseNode* full_parse(int task, const char* text) {
  if (!text) return nullptr;
  Parser p{};
  p.task = task;
  p.text = reinterpret_cast<const unsigned char*>(text);
  p.pushed = -1;
  FPParseNode* first = nullptr;
  FPParseNode** tail = &first;
  for (;;) {
    p.start = p.NewNode();
    if (!p.start) break;
    p.current = p.start;
    const size_t from = p.Consumed();
    const int r = ap_1adr(p);
    if (p.nomem) {
      FreeNodes(task, p.start);
      break;
    }
    if (r == 1) {
      FreeNodes(task, p.start);
      return first;
    }
    FPParseNode* node = static_cast<FPParseNode*>(ICHMallocGSM(FP_PARSE_NODE, sizeof(FPParseNode), task));
    if (!node) {
      FreeNodes(task, p.start);
      break;
    }
    size_t to = p.Consumed();
    // The comma that ended the address is not part of its text. In "a@b,c@d" the first address
    // spans 0 to 4 and is cut to 3, and the second starts at 4.
    if (to > from && text[to - 1] == ',') --to;
    node->text = ICAllocStringN(FP_PARSE_ADDR, task, text + from, static_cast<DWORD>(to - from));
    if (r == 0) {
      // Drop empty nodes and set the link words.
      APNode** pp = &p.start;
      // Walking by the address of the link lets the first node be dropped like any other, with
      // start updated in place.
      while (*pp) {
        if ((*pp)->type == 0) {
          APNode* dead = *pp;
          *pp = dead->next;
          ICHFreeGSM(dead->text, task);
          ICHFreeGSM(dead, task);
        } else {
          pp = &(*pp)->next;
        }
      }
      // A link of 2 says another node follows and 0 marks the last; ICStripAddress stops on
      // anything but 2.
      for (APNode* n = p.start; n; n = n->next) n->link = n->next ? 2 : 0;
      node->head = p.start;
    } else {
      // A failed address stays in the list with its source text but no nodes, so callers have to
      // test head.
      FreeNodes(task, p.start);
    }
    *tail = node;
    // The entry is linked before its text is checked, so that free_parse also releases it when
    // that allocation failed.
    tail = &node->next;
    if (!node->text) break;
    if (r == -1 && text[p.pos] == '\0' && p.pushed < 0) return first;
  }
  free_parse(task, first);
  return nullptr;
}

int free_parse(int task, FPParseNode* node) {
  while (node) {
    FPParseNode* next = node->next;
    FreeNodes(task, node->head);
    ICHFreeGSM(node->text, task);
    ICHFreeGSM(node, task);
    node = next;
  }
  return 0;
}

// Succeeds for exactly one entry that parsed. A list such as "a@b,c@d" is freed and gives null.
FPParseNode* ICFullParseOneAddr(int task, const char* text) {
  FPParseNode* p = full_parse(task, text);
  if (!p) return nullptr;
  if (p->head && !p->next) return p;
  free_parse(task, p);
  return nullptr;
}

// Refuses a list whose sole entry failed. With two or more entries some may still have a null
// head.
FPParseNode* ICFullParse(int task, const char* text) {
  FPParseNode* p = full_parse(task, text);
  if (!p) return nullptr;
  if (p->head || p->next) return p;
  free_parse(task, p);
  return nullptr;
}

int ICCheckLocalPartChars(const char* text) {
  return text && std::strpbrk(text, "+/=") ? 1 : 0;
}

// Joins the local words with nothing between them. A null node gives an empty string.
char* ICStripAddress(int task, const FPParseNode* node, int quote) {
  std::string local;
  bool needQuotes = false;
  bool special = false;
  const char* domain = nullptr;
  bool sawLocal = false;
  for (const APNode* n = node ? node->head : nullptr; n; n = n->next) {
    if (n->type == AP_LOCAL) {
      const char* w = n->text ? n->text : "";
      local += w;
      sawLocal = true;
      if (ICCheckLocalPartChars(w)) special = true;
      // The word "John Smith" forces quotes because of its space, while a quoted john comes out
      // bare.
      if (n->quoted && NeedsQuotes(w)) needQuotes = true;
    } else if ((n->type == AP_DOMAIN || n->type == AP_DLITERAL) && sawLocal) {
      // The first domain after the local part wins. Domains of a route come before it and are
      // passed over, so <@x:u@a> gives u@a.
      domain = n->text ? n->text : "";
      break;
    }
    if (n->link != 2) break;
  }
  // The whole local part is quoted: a quoted word that needs it keeps its
  // quotes, and with `quote` one holding "+", "/" or "=" is quoted too.
  std::string out;
  if (needQuotes || (quote && special)) {
    out += '"';
    AppendQuoted(out, local.c_str());
    out += '"';
  } else {
    out = local;
  }
  if (domain) {
    out += '@';
    out += domain;
  }
  return ICAllocStringN(ENV_STRIP_RECIP, task, out.data(), static_cast<DWORD>(out.size()));
}

// The rows must be in ascending order of their names as mapped by chrcnv, or the bisection misses
// entries.
int cmdbsrch(const char* key, const cmdb_tab* table, int rows) {
  int lo = 0, hi = rows - 1;
  while (lo <= hi) {
    // With 5 rows the first probe is row 2, then row 0 or row 3.
    const int mid = (lo + hi) / 2;
    const unsigned char* a = reinterpret_cast<const unsigned char*>(key);
    const unsigned char* b = reinterpret_cast<const unsigned char*>(table[mid].name);
    int cmp = 0;
    for (;; ++a, ++b) {
      const int x = chrcnv[*a], y = chrcnv[*b];
      if (x != y) {
        cmp = x < y ? -1 : 1;
        break;
      }
      if (*a == 0) break;
    }
    if (cmp == 0) return table[mid].code;
    if (cmp < 0)
      hi = mid - 1;
    else
      lo = mid + 1;
  }
  // The table needs one row past the count, whose code is the answer for an unknown key. With rows
  // of 0 it is returned at once.
  return table[rows].code;
}
