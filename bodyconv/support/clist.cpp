// The support layer's small list: nodes linked both ways, new at the head.
#include "clist.h"

#include <new>

// Links items through separate nodes, so an item needs no link fields and can be in the list
// twice. Inserting at the head makes walks run newest first: after A, B, C the iterator yields C,
// B, A. An item held twice must not go through clearAndDestroy, which deletes it once per node.
bool List::insert(Collectable* item) {
  Node* node = new (std::nothrow) Node{head_, nullptr, item};
  if (!node) return false;
  if (head_) head_->previous = node;
  head_ = node;
  return true;
}

bool List::remove(const Collectable* item) {
  for (Node* n = head_; n; n = n->next) {
    if (n->item != item) continue;
    (n->previous ? n->previous->next : head_) = n->next;
    if (n->next) n->next->previous = n->previous;
    delete n;
    return true;
  }
  return false;
}

bool List::contains(const Collectable* item) const {
  for (const Node* n = head_; n; n = n->next)
    if (n->item == item) return true;
  return false;
}

std::size_t List::entries() const {
  std::size_t count = 0;
  for (const Node* n = head_; n; n = n->next) ++count;
  return count;
}

void List::clear() {
  while (Node* n = head_) {
    // Moves the head on first, because next cannot be read once the node is freed.
    head_ = n->next;
    delete n;
  }
}

void List::clearAndDestroy() {
  while (Node* n = head_) {
    head_ = n->next;
    delete n->item;
    delete n;
  }
}

Collectable* ListIterator::operator()() {
  if (!next_) return nullptr;
  Collectable* item = next_->item;
  next_ = next_->next;
  return item;
}
