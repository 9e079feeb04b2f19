// Address services: the two domain trees (Internet suffixes, product
// domains) and their node functions.
#pragma once

#include "tavorn_types.h"

struct ASDomainNode {
  char* name;
  WORD nameLen;
  char* alias;        // null when none
  WORD aliasLen;
  int complete;       // 1 complete domain, 0 partial
  ASDomainNode* next; // next sibling
  ASDomainNode* child;
};

// Roots of the trees (static; their children are the first level).
extern ASDomainNode ASsuffix_root;
extern ASDomainNode ASdomain_root;

// Splits off the rightmost label of text: *label and *labelLen get what
// follows the last dot, *dotPos that dot.  1 when text has no dot (the whole
// text is the label, *dotPos null), else 0.
int ASsuffix_eater(const char* text, const char** dotPos, const char** label, WORD* labelLen);
// A new node, not yet linked, with copies of name and alias (no alias for a
// null one or aliasLen 0) and complete = flag; null when out of memory.
ASDomainNode* ASadd_child(const char* name, WORD len, const char* alias, WORD aliasLen, int flag);
// The child of parent whose name equals text (len bytes, ASCII case
// ignored), or null; *flag (may be null) gets its complete mark, 0 if none.
ASDomainNode* ASlocate_domain(ASDomainNode* parent, const char* text, WORD len, int* flag);
// The same, matched on the children's aliases.
ASDomainNode* ASlocate_alias(ASDomainNode* parent, const char* text, WORD len, int* flag);
// The child of parent named name: an existing one (a complete mark stays,
// otherwise it takes flag; it gets the alias if it had none) or a new one
// appended last.  Null when out of memory (the domain is then unknown).
ASDomainNode* ASinsert_child(ASDomainNode* parent, const char* name, WORD len,
                             const char* alias, WORD aliasLen, int flag);
// Inserts the dotted domain text under root label by label from the right;
// the leftmost label is marked complete, the others partial unless already
// complete.  Nothing for a null root or text.
void ASinsert_domain(ASDomainNode* root, const char* text);
// Frees the children and following siblings of node with their subtrees and
// clears node itself, which is not freed (the roots are static).
void ASkill_tree(ASDomainNode* node);
