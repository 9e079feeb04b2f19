// Address services: domain trees.  The Internet suffix tree holds the
// local Internet domains label by label from the right; the product-domain
// list holds one level of known product domains with their aliases.
#include "asdomtree.h"

#include <cstring>
#include <new>

#include "astext.h"

// Both roots are static nodes without a name of their own; lookups start at their children. The
// suffix tree has one level for each label, so "example.com" is the node "example" below "com".
// The product-domain list uses only the first level, and its nodes may carry aliases. Nodes and
// texts belong to the tree and last until ASkill_tree.
ASDomainNode ASsuffix_root{};
ASDomainNode ASdomain_root{};

namespace {

// The source need not end at len, as when ASinsert_domain passes a label from the middle of a
// domain. The sum is made in unsigned int, so a length of 65535 does not wrap to 0.
char* copyText(const char* s, WORD len) {
  char* p = new (std::nothrow) char[len + 1u];
  if (!p) return nullptr;
  std::memcpy(p, s, len);
  p[len] = 0;
  return p;
}

// Equal lengths are required first, so "Sales" does not match "Sales2". A null a, as in a node
// without an alias, matches nothing.
bool sameText(const char* a, WORD alen, const char* b, WORD blen) {
  return a && alen == blen && ASstrnicmp(a, b, blen) == 0;
}

// Frees a chain of siblings with their subtrees, nodes included.
void freeChain(ASDomainNode* node) {
  // Siblings are handled by the loop and only children by recursion, so the depth follows the
  // levels of the tree, not the number of domains. The next pointer is read before the node is
  // deleted.
  while (node) {
    ASDomainNode* next = node->next;
    freeChain(node->child);
    delete[] node->name;
    delete[] node->alias;
    delete node;
    node = next;
  }
}

}  // namespace

int ASsuffix_eater(const char* text, const char** dotPos, const char** label, WORD* labelLen) {
  // The label is a pointer into text, not a copy: "mail.example.com" gives "com" with length 3. A
  // text ending in a dot gives a label of length 0.
  const char* dot = std::strrchr(text, '.');
  if (!dot) {
    *dotPos = nullptr;
    *label = text;
    *labelLen = static_cast<WORD>(std::strlen(text));
    return 1;
  }
  *dotPos = dot;
  *label = dot + 1;
  *labelLen = static_cast<WORD>(std::strlen(dot + 1));
  return 0;
}

ASDomainNode* ASadd_child(const char* name, WORD len, const char* alias, WORD aliasLen, int flag) {
  ASDomainNode* node = new (std::nothrow) ASDomainNode{};
  if (!node) return nullptr;
  node->name = copyText(name, len);
  if (!node->name) {
    delete node;
    return nullptr;
  }
  node->nameLen = len;
  if (alias && aliasLen) {
    node->alias = copyText(alias, aliasLen);
    // If the alias cannot be copied the node is still made, only without an alias.
    node->aliasLen = node->alias ? aliasLen : 0;
  }
  node->complete = flag;
  return node;
}

ASDomainNode* ASlocate_domain(ASDomainNode* parent, const char* text, WORD len, int* flag) {
  if (flag) *flag = 0;
  for (ASDomainNode* n = parent ? parent->child : nullptr; n; n = n->next)
    if (sameText(n->name, n->nameLen, text, len)) {
      if (flag) *flag = n->complete;
      return n;
    }
  return nullptr;
}

ASDomainNode* ASlocate_alias(ASDomainNode* parent, const char* text, WORD len, int* flag) {
  if (flag) *flag = 0;
  for (ASDomainNode* n = parent ? parent->child : nullptr; n; n = n->next)
    if (sameText(n->alias, n->aliasLen, text, len)) {
      if (flag) *flag = n->complete;
      return n;
    }
  return nullptr;
}

ASDomainNode* ASinsert_child(ASDomainNode* parent, const char* name, WORD len,
                             const char* alias, WORD aliasLen, int flag) {
  int old = 0;
  ASDomainNode* found = ASlocate_domain(parent, name, len, &old);
  if (found) {
    // A complete mark is never lowered: inserting "mail.example.com" after "example.com" leaves
    // "example" complete.
    if (found->complete != 1) found->complete = flag;
    if (!found->alias && alias && aliasLen) {
      found->alias = copyText(alias, aliasLen);
      found->aliasLen = found->alias ? aliasLen : 0;
    }
    return found;
  }
  ASDomainNode* node = ASadd_child(name, len, alias, aliasLen, flag);
  if (!node) return nullptr;  // left out: the domain counts as unknown
  ASDomainNode** tail = &parent->child;
  while (*tail) tail = &(*tail)->next;
  *tail = node;
  return node;
}

void ASinsert_domain(ASDomainNode* root, const char* text) {
  if (!root || !text) return;
  size_t end = std::strlen(text);
  ASDomainNode* cur = root;
  // For "mail.example.com" this adds "com" and "example" as partial and "mail" as complete, each
  // below the one before. Empty labels are skipped, and cur becomes null, ending the loop, when a
  // node cannot be made.
  while (end > 0 && cur) {
    size_t start = end;
    while (start > 0 && text[start - 1] != '.') --start;
    WORD len = static_cast<WORD>(end - start);
    bool leftmost = start == 0;
    if (len > 0) cur = ASinsert_child(cur, text + start, len, nullptr, 0, leftmost ? 1 : 0);
    if (leftmost) break;
    end = start - 1;
  }
}

void ASkill_tree(ASDomainNode* node) {
  if (!node) return;
  freeChain(node->child);
  freeChain(node->next);
  delete[] node->name;
  delete[] node->alias;
  *node = ASDomainNode{};
}
