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

extern ASDomainNode ASsuffix_root;
extern ASDomainNode ASdomain_root;

int ASsuffix_eater(const char* text, const char** dotPos, const char** label, WORD* labelLen);
ASDomainNode* ASadd_child(const char* name, WORD len, const char* alias, WORD aliasLen, int flag);
ASDomainNode* ASlocate_domain(ASDomainNode* parent, const char* text, WORD len, int* flag);
ASDomainNode* ASlocate_alias(ASDomainNode* parent, const char* text, WORD len, int* flag);
ASDomainNode* ASinsert_child(ASDomainNode* parent, const char* name, WORD len,
                             const char* alias, WORD aliasLen, int flag);
void ASinsert_domain(ASDomainNode* root, const char* text);
void ASkill_tree(ASDomainNode* node);
