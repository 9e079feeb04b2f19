// The support layer's small list: a doubly linked list of nodes that hold
// items derived from Collectable (destroyed through their virtual
// destructor by clearAndDestroy), new items at the head, and an iterator
// from the head.
#pragma once

#include <cstddef>

class Collectable {
 public:
  virtual ~Collectable() = default;
};

class List {
 public:
  List() = default;
  List(const List&) = delete;
  List& operator=(const List&) = delete;
  // Frees the nodes; the items stay their owners'.
  ~List() { clear(); }

  // Puts the item at the head; false when no memory.
  bool insert(Collectable* item);
  // Unlinks the first node holding the item; false when none does.
  bool remove(const Collectable* item);
  bool contains(const Collectable* item) const;
  // The number of nodes, counted by walking.
  std::size_t entries() const;
  bool isEmpty() const { return head_ == nullptr; }
  // Frees the nodes.
  void clear();
  // Frees the nodes and destroys their items.
  void clearAndDestroy();

 private:
  friend class ListIterator;
  struct Node {
    Node* next;
    Node* previous;
    Collectable* item;
  };
  Node* head_ = nullptr;
};

// Yields the items of a list from its head; the list must not change meanwhile.
class ListIterator {
 public:
  explicit ListIterator(const List& list) : next_(list.head_) {}
  // The next item, or null after the last.
  Collectable* operator()();

 private:
  const List::Node* next_;
};
