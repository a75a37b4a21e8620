// The host's balanced-tree services: height-balanced (AVL) binary trees of
// nodes that belong to the caller.
//
// Every node starts with a ztre_node header; the key lies inside the node at
// an offset the caller chooses, and the services compare keys byte by byte
// (memcmp over the key length).  The services never allocate or free a node:
// inserting links the caller's node, and the caller frees its nodes when it
// no longer needs the tree.  A tree is named by the address of its root
// pointer (null for an empty tree).
//
// The header is shared with the product's own tree routines, which may mark
// a root in other ways while they walk it; balances the host stores are
// always -1, 0 or +1.
#pragma once

#include "zok/abi.h"

extern "C" {

struct ztre_node {
  ztre_node* left;   //  0 the subtree of smaller keys, or null
  ztre_node* right;  //  8 the subtree of larger keys, or null
  int16_t balance;   // 16 height of right subtree minus height of left: -1, 0 or +1
};
ZOK_OFFSET(ztre_node, left, 0);
ZOK_OFFSET(ztre_node, right, 8);
ZOK_OFFSET(ztre_node, balance, 16);
static_assert(sizeof(ztre_node) == 24);

// Inserts node (its key key_length bytes at key_offset) into the tree whose
// root pointer is at *root.  Returns node when it was linked (its links and
// balance are set by the host), or the node already in the tree whose key is
// equal (node is then neither linked nor changed).  Returns null, changing
// nothing, for a null root place or node, a key length of 0 or less, or a
// negative key offset.
ZOK_HOST_API ztre_node* ztrebld(ztre_node** root, ztre_node* node, int32_t key_length,
                                int32_t key_offset);
// The node of the tree whose key equals the key of the probe node, or null
// (also for a null root place or probe, a key length of 0 or less, or a
// negative key offset).
ZOK_HOST_API ztre_node* ztrefnd(ztre_node** root, const ztre_node* probe, int32_t key_length,
                                int32_t key_offset);

}  // extern "C"
