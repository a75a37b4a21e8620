// The host's balanced-tree services: AVL trees (Adelson-Velsky and Landis
// 1962) of caller-owned nodes with byte keys.  Insertion descends once,
// remembering the path, links the new leaf and then retraces the path upwards
// adjusting balances until a subtree's height stops growing, with one single
// or double rotation at most.
#include <cstring>

#include "zok/tree.h"

namespace {

// An AVL tree of n nodes is at most 1.4405 log2(n + 2) levels deep: under 92
// for any n a machine can hold.  A deeper path means the tree was not built
// by these services, and the insert is refused before anything changes.
constexpr int kMaxDepth = 128;

int compare(const ztre_node* a, const ztre_node* b, int32_t length, int32_t offset) {
  return std::memcmp(reinterpret_cast<const char*>(a) + offset,
                     reinterpret_cast<const char*>(b) + offset, static_cast<size_t>(length));
}

// Rotates the subtree at n, whose balance has reached +2 or -2 through an
// insertion below it, and returns its new top.  After an insertion the
// rotated subtree has the height it had before, so retracing stops here.
ztre_node* rebalance(ztre_node* n) {
  const int16_t s = n->balance > 0 ? 1 : -1;  // the heavy side
  ztre_node* c = s > 0 ? n->right : n->left;
  if (c->balance == s) {  // single rotation: c rises
    if (s > 0) {
      n->right = c->left;
      c->left = n;
    } else {
      n->left = c->right;
      c->right = n;
    }
    n->balance = 0;
    c->balance = 0;
    return c;
  }
  // double rotation: g, c's child on the light side, rises above both
  ztre_node* g = s > 0 ? c->left : c->right;
  if (s > 0) {
    c->left = g->right;
    g->right = c;
    n->right = g->left;
    g->left = n;
  } else {
    c->right = g->left;
    g->left = c;
    n->left = g->right;
    g->right = n;
  }
  n->balance = g->balance == s ? static_cast<int16_t>(-s) : 0;
  c->balance = g->balance == -s ? s : 0;
  g->balance = 0;
  return g;
}

bool usable(const void* root, const void* node, int32_t length, int32_t offset) {
  return root && node && length > 0 && offset >= 0;
}

}  // namespace

ztre_node* ztrebld(ztre_node** root, ztre_node* node, int32_t key_length, int32_t key_offset) {
  if (!usable(root, node, key_length, key_offset)) return nullptr;
  ztre_node* path[kMaxDepth];
  int16_t side[kMaxDepth];
  int depth = 0;
  for (ztre_node* p = *root; p;) {
    const int c = compare(node, p, key_length, key_offset);
    if (c == 0) return p;
    if (depth == kMaxDepth) return nullptr;
    path[depth] = p;
    side[depth] = c < 0 ? -1 : 1;
    ++depth;
    p = c < 0 ? p->left : p->right;
  }
  node->left = nullptr;
  node->right = nullptr;
  node->balance = 0;
  if (depth == 0) {
    *root = node;
    return node;
  }
  ztre_node* parent = path[depth - 1];
  (side[depth - 1] < 0 ? parent->left : parent->right) = node;

  for (int i = depth - 1; i >= 0; --i) {
    ztre_node* n = path[i];
    n->balance = static_cast<int16_t>(n->balance + side[i]);
    if (n->balance == 0) break;                       // the shorter side caught up
    if (n->balance == 1 || n->balance == -1) continue;  // n grew; its parent sees it
    ztre_node* top = rebalance(n);
    if (i == 0)
      *root = top;
    else
      (side[i - 1] < 0 ? path[i - 1]->left : path[i - 1]->right) = top;
    break;
  }
  return node;
}

ztre_node* ztrefnd(ztre_node** root, const ztre_node* probe, int32_t key_length,
                   int32_t key_offset) {
  if (!usable(root, probe, key_length, key_offset)) return nullptr;
  for (ztre_node* p = *root; p;) {
    const int c = compare(probe, p, key_length, key_offset);
    if (c == 0) return p;
    p = c < 0 ? p->left : p->right;
  }
  return nullptr;
}
