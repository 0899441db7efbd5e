// Vector: a singly linked chain of element pointers guarded by the object lock of its address.
// The lock is not re-entrant, so the locked operations call only the unlocked helpers below.
#include <corbel/vector.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "framework/foundation/text.h"
#include "support/object_lock.h"

namespace {

using ovr::ObjectLockGuard;

// Clears the bookkeeping only: nodes still linked are neither freed nor reached afterwards.
void Reset(Vector *v) {
  v->head = nullptr;
  v->tail = nullptr;
  v->count = 0;
}

// The node before `node`, or nullptr when node is the head or absent (found says which).
VectorNode *Predecessor(Vector *v, VectorNode *node, bool &found) {
  VectorNode *prev = nullptr;
  for (VectorNode *n = v->head; n; prev = n, n = n->next) {
    if (n == node) {
      found = true;
      return prev;
    }
  }
  found = false;
  return nullptr;
}

// Removes node, whose predecessor is prev (null for the head), and frees it with std::free; the
// element it points to is not freed. Losing the tail makes prev the tail, and the reset at zero
// keeps an empty vector's ends null.
void UnlinkAfter(Vector *v, VectorNode *prev, VectorNode *node) {
  if (prev)
    prev->next = node->next;
  else
    v->head = node->next;
  if (v->tail == node) v->tail = prev;
  --v->count;
  std::free(node);
  if (v->count == 0) Reset(v);
}

// Links node after prev, or at the head when prev is null, overwriting node->next; a node left
// with no successor becomes the tail.
void LinkAfter(Vector *v, VectorNode *prev, VectorNode *node) {
  if (prev) {
    node->next = prev->next;
    prev->next = node;
  } else {
    node->next = v->head;
    v->head = node;
  }
  if (!node->next) v->tail = node;
  ++v->count;
}

// Binary search over the chain: O(log n) calls of the ordering, O(n) node steps.
bool AddOrdered(Vector *v, VectorNode *node) {
  // loNode is the node at index lo; hiNode is the node at hi once hi has moved, and null before
  // that. Example: with 10, 20, 30 and a new 25, mid 2 (30) moves hi to 2, mid 1 (20) moves lo to
  // 1, and the loop ends.
  int32_t lo = 0, hi = v->count;
  VectorNode *loNode = v->head, *hiNode = nullptr;
  while (hi - lo != 1) {
    int32_t mid = lo + (hi - lo + 1) / 2;
    VectorNode *midNode = GetNthElement(v, mid - lo, loNode);
    if (!midNode) return false;
    signed char c = v->ordering(node, midNode);
    if (c == 0) return false;
    if (c > 0) {
      lo = mid;
      loNode = midNode;
    } else {
      hi = mid;
      hiNode = midNode;
    }
  }
  // mid always lies above lo, so the node at lo is compared only here; an element that sorts
  // before it becomes the new head.
  signed char c = v->ordering(node, loNode);
  if (c == 0) return false;
  if (c < 0) {
    LinkAfter(v, nullptr, node);
    return true;
  }
  // When hi never moved, loNode's successor is the one left to compare, and no successor means
  // loNode is the tail. In the example, 25 falls between 20 and 30 and is linked after 20.
  if (!hiNode) hiNode = loNode->next;
  if (!hiNode) {
    LinkAfter(v, loNode, node);
    return true;
  }
  c = v->ordering(node, hiNode);
  if (c == 0) return false;
  LinkAfter(v, c < 0 ? loNode : hiNode, node);
  return true;
}

bool AddLocked(Vector *v, VectorNode *node) {
  node->next = nullptr;
  // An empty vector is reset first so stale ends cannot affect the first link. An ordered vector
  // may refuse an element equal to one it holds; an unordered one appends.
  if (v->count == 0 || !v->head) {
    Reset(v);
    LinkAfter(v, nullptr, node);
    return true;
  }
  if (v->ordering) return AddOrdered(v, node);
  LinkAfter(v, v->tail, node);
  return true;
}

}  // namespace

extern "C" {

void InitVector(Vector *vector, VectorOrdering ordering) {
  CORBEL_TRACE_ENTRY("InitVector");
  if (!vector) return;
  Reset(vector);
  vector->ordering = ordering;
}

Vector *CreateVector(void) {
  auto *v = static_cast<Vector *>(std::calloc(1, sizeof(Vector)));
  if (!v) {
    LogError("MEMORY_ALLOCATION_FAILURE\n");
    return nullptr;
  }
  InitVector(v, nullptr);
  return v;
}

Vector *CloneVector(Vector *vector) {
  LogTrace("@@@@ Inside CloneVector @@@@\n");
  if (!vector) {
    LogError("Cannot clone vector.  Vector is NULL.\n");
    return nullptr;
  }
  // Each element must be a NUL-terminated text, and the clone holds fresh copies of them. The
  // pointers are gathered under the source lock and copied only after it is released, so that lock
  // is not held while the clone's lock is taken.
  std::vector<const char *> strings;
  try {
    ObjectLockGuard lock(vector);
    for (VectorNode *n = vector->head; n; n = n->next) strings.push_back(static_cast<const char *>(n->element));
  } catch (const std::bad_alloc &) {
    LogError("MEMORY_ALLOCATION_FAILURE\n");
    return nullptr;
  }
  Vector *clone = CreateVector();
  if (!clone) {
    LogError("MEMORY_ALLOCATION_FAILURE\n");
    return nullptr;
  }
  // On failure the copies, the nodes and the calloc'd record itself are all freed.
  for (const char *s : strings) {
    char *copy = nullptr;
    if (AllocateStringCopy(&copy, s) != CORBEL_STATUS_SUCCESS || !AddElementValue(clone, copy)) {
      std::free(copy);
      for (VectorNode *n = clone->head; n; n = n->next) std::free(n->element);
      FreeVector(clone);
      std::free(clone);
      return nullptr;
    }
  }
  return clone;
}

// Frees the nodes only: the elements and the Vector record stay with the caller.
void FreeVector(Vector *vector) {
  CORBEL_TRACE_ENTRY("FreeVector");
  if (!vector) return;
  ObjectLockGuard lock(vector);
  for (VectorNode *n = vector->head; n;) {
    VectorNode *next = n->next;
    std::free(n);
    n = next;
  }
  Reset(vector);
}

bool AddElement(Vector *vector, VectorNode *node) {
  CORBEL_TRACE_ENTRY("AddElement");
  if (!vector || !node) return false;
  ObjectLockGuard lock(vector);
  return AddLocked(vector, node);
}

bool AddElementValue(Vector *vector, void *element) {
  auto *node = static_cast<VectorNode *>(std::calloc(1, sizeof(VectorNode)));
  if (!node) return false;
  node->element = element;
  if (AddElement(vector, node)) return true;
  std::free(node);
  return false;
}

// index may equal count, which appends through the tail without a walk; placement by index ignores
// any ordering the vector has.
bool InsertElementAt(Vector *vector, VectorNode *node, int32_t index) {
  CORBEL_TRACE_ENTRY("InsertElementAt");
  if (!vector || !node) return false;
  ObjectLockGuard lock(vector);
  if (index < 0 || index > vector->count) return false;
  if (vector->count == 0) Reset(vector);
  VectorNode *prev = index == 0 ? nullptr
                     : index == vector->count ? vector->tail
                                              : GetNthElement(vector, index - 1, vector->head);
  if (index > 0 && !prev) return false;
  LinkAfter(vector, prev, node);
  return true;
}

bool DeleteElement(Vector *vector, VectorNode *node) {
  CORBEL_TRACE_ENTRY("DeleteElement");
  if (!vector) return false;
  ObjectLockGuard lock(vector);
  if (vector->count == 0 || !vector->head) return false;
  bool found;
  VectorNode *prev = Predecessor(vector, node, found);
  if (found) UnlinkAfter(vector, prev, node);
  return true;
}

bool DeleteElementAt(Vector *vector, int32_t index) {
  CORBEL_TRACE_ENTRY("DeleteElementAt");
  if (!vector) return false;
  ObjectLockGuard lock(vector);
  if (index < 0 || index >= vector->count) return false;
  // Example: index 2 of a, b, c finds b and unlinks c, which makes b the tail.
  VectorNode *prev = index == 0 ? nullptr : GetNthElement(vector, index - 1, vector->head);
  VectorNode *node = prev ? prev->next : vector->head;
  if (!node) return false;
  UnlinkAfter(vector, prev, node);
  return true;
}

VectorNode *ElementAt(Vector *vector, int32_t index) {
  CORBEL_TRACE_ENTRY("ElementAt");
  if (!vector) return nullptr;
  ObjectLockGuard lock(vector);
  if (index < 0 || index >= vector->count) return nullptr;
  return GetNthElement(vector, index, vector->head);
}

// n counts steps from start, but the bound checked is the whole vector's count, so a walk from a
// middle node stops at the chain's end and gives null.
VectorNode *GetNthElement(Vector *vector, int32_t n, VectorNode *start) {
  CORBEL_TRACE_ENTRY("GetNthElement");
  if (!vector || !start || n < 0 || n >= vector->count || vector->count == 0) return nullptr;
  VectorNode *node = start;
  for (int32_t i = 0; i < n && node; ++i) node = node->next;
  return node;
}

unsigned char MergeVector(Vector *destination, Vector *source) {
  CORBEL_TRACE_ENTRY("MergeVector");
  if (!destination || !source || destination == source) return CORBEL_STATUS_SUCCESS;
  // The source's elements are snapshotted and its lock is dropped before the destination is
  // locked, so the two locks are never held together. The source's nodes are freed afterwards, and
  // the elements then belong to the destination's nodes.
  std::vector<void *> elements;
  {
    ObjectLockGuard lock(source);
    for (VectorNode *n = source->head; n; n = n->next) elements.push_back(n->element);
  }
  for (void *element : elements) {
    auto *node = static_cast<VectorNode *>(std::calloc(1, sizeof(VectorNode)));
    if (!node) return CORBEL_STATUS_NO_MEMORY;
    node->element = element;
    if (!AddElement(destination, node)) std::free(node);  // an ordered destination refused it
  }
  FreeVector(source);
  return CORBEL_STATUS_SUCCESS;
}

// Matches by pointer identity, not by content; only the first match is removed, and the element
// itself is not freed.
bool DeleteLCDVector(Vector *vector, const void *element) {
  CORBEL_TRACE_ENTRY("DeleteLCDVector");
  if (!vector) return false;
  // Finding and unlinking under one lock: another thread cannot move the node in between.
  ObjectLockGuard lock(vector);
  VectorNode *prev = nullptr;
  for (VectorNode *n = vector->head; n; prev = n, n = n->next) {
    if (n->element == element) {
      CORBEL_TRACE_ENTRY("DeleteElementAt");
      UnlinkAfter(vector, prev, n);
      return true;
    }
  }
  return false;
}

}  // extern "C"
