// Height-balanced (AVL) binary trees of caller-owned nodes: insert, find and
// an in-order walk that needs neither recursion nor parent links.
//
// A node starts with the host's ztre_node header (zok/tree.h); its key lies
// at an offset the caller chooses.  Insert and find compare keys with the
// caller's routine, or without one: a positive key length compares that many
// key bytes (memcmp), a negative one compares the doubles at the key offset
// (A - B: negative before, positive after, zero or unordered equal).  A key
// length of 0 without a routine, a null root place and a null node are
// refused (null is returned).
//
// The walk keeps its state in a block from the host's second pool, hung on
// the root: while it runs the root's balance is ZTRE_WALKING and its left
// link points to the block, so the tree must not be searched, changed or
// walked again until the walk has returned null or ztreofx ended it.
#pragma once

#include <cstdint>

#include "zok/tree.h"

// A tree is its root pointer; null for an empty tree.
typedef ztre_node* ztre_tree;

// Compares the keys of nodes a and b: negative, 0 or positive for a before,
// equal to or after b.
typedef int (*ztre_compare)(const ztre_node* a, const ztre_node* b, int32_t key_length,
                            int32_t key_offset);

enum : int16_t { ZTRE_WALKING = 17 };  // a root's balance while it is walked
enum : int32_t { ZTRE_WALK_DEPTH = 960 };  // nodes a walk's stack holds

extern "C" {

// Inserts node; returns it when it was linked, the node already in the tree
// that compares equal (node is then neither linked nor changed), or null
// (refused arguments; or a compare routine that found equality where an
// earlier comparison of the same keys did not, reported as an internal
// error: node is then linked with partly updated balances).
ztre_node* ztrebdf(ztre_tree* root, ztre_node* node, int32_t key_length, int32_t key_offset,
                   ztre_compare compare);
// The node that compares equal to the key node, or null.
ztre_node* ztrefdf(ztre_tree* root, const ztre_node* key, int32_t key_length, int32_t key_offset,
                   ztre_compare compare);
// The next node in ascending order, or null when the walk is over (or the
// root is null, or the walk block cannot be had).  The first call on a root
// starts a walk; calling with the same root continues it.
ztre_node* ztreord(ztre_node* root);
// Ends a walk of the tree early and restores its root; nothing when no walk
// of it is in progress.
void ztreofx(ztre_node* root);
// Byte comparison of the two keys over the key length.
int ztrecc(const ztre_node* a, const ztre_node* b, int32_t key_length, int32_t key_offset);

}  // extern "C"
