// AVL trees: single-pass insertion (Knuth, TAOCP vol. 3, 6.2.3, Algorithm A),
// search, and an in-order walk whose stack lives in a block hung on the root.
#include "riskgraph/tree.h"

#include <cstring>

#include "runtime/pools.h"
#include "runtime/startup.h"
#include "zok/log.h"

namespace {

constexpr int kWalkFlags = 8196;

// The walk block.  Its header copy stands for the root inside the walk, so
// that the root's own left link and balance can hold the block and the mark.
struct ztre_walk {
  ztre_node root;                            // the root's header as it was
  ztre_node* stack[ZTRE_WALK_DEPTH + 1];     // stack[0] is null and never returned
  int32_t top;                               // index of the top entry
  host_pool* pool;                           // where the block goes back to
};

const char* key_of(const ztre_node* n, int32_t offset) {
  return reinterpret_cast<const char*>(n) + offset;
}

int compare(const ztre_node* a, const ztre_node* b, int32_t length, int32_t offset,
            ztre_compare routine) {
  if (routine) return routine(a, b, length, offset);
  if (length > 0) return std::memcmp(key_of(a, offset), key_of(b, offset), static_cast<size_t>(length));
  double x, y;
  std::memcpy(&x, key_of(a, offset), sizeof x);
  std::memcpy(&y, key_of(b, offset), sizeof y);
  const double d = x - y;
  return d < 0 ? -1 : d > 0 ? 1 : 0;  // unordered counts as equal
}

bool usable(const void* root, const void* node, int32_t length, ztre_compare routine) {
  return root && node && (routine || length != 0);
}

void end_walk(ztre_node* root, ztre_walk* w) {
  root->left = w->root.left;
  root->balance = w->root.balance;
  if (w->pool) vmfree_handler(w->pool, w, sizeof *w, 0);
}

}  // namespace

ztre_node* ztrebdf(ztre_tree* root, ztre_node* node, int32_t key_length, int32_t key_offset,
                   ztre_compare routine) {
  if (!usable(root, node, key_length, routine)) return nullptr;
  if (!*root) {
    node->left = nullptr;
    node->right = nullptr;
    node->balance = 0;
    *root = node;
    return node;
  }
  // Descend; S is the last node on the path with a non-zero balance (the
  // root when there is none), T the node above it.
  ztre_node* t = nullptr;
  ztre_node* s = *root;
  for (ztre_node* p = s;;) {
    const int c = compare(node, p, key_length, key_offset, routine);
    if (c == 0) return p;
    ztre_node*& link = c < 0 ? p->left : p->right;
    if (!link) {
      link = node;
      break;
    }
    if (link->balance != 0) {
      t = p;
      s = link;
    }
    p = link;
  }
  node->left = nullptr;
  node->right = nullptr;
  node->balance = 0;

  // The balances between S and the new node were 0; they now lean towards it.
  // A routine that contradicts the descent ends the walk early: equality, or
  // a path that leaves the one the node was linked on.
  int c = compare(node, s, key_length, key_offset, routine);
  const int16_t a = c < 0 ? -1 : 1;
  ztre_node* r = c < 0 ? s->left : s->right;
  bool invalid = c == 0;
  for (ztre_node* p = r; !invalid && p != node;) {
    c = p ? compare(node, p, key_length, key_offset, routine) : 0;
    if (c < 0) {
      p->balance = -1;
      p = p->left;
    } else if (c > 0) {
      p->balance = 1;
      p = p->right;
    } else {
      invalid = true;
    }
  }
  if (invalid) {
    xebug("ztrebld: invalid compare");
    return nullptr;
  }

  if (s->balance == 0) {  // the tree grew one level
    s->balance = a;
    return node;
  }
  if (s->balance == -a) {  // the shorter side caught up
    s->balance = 0;
    return node;
  }
  ztre_node* top;
  if (r->balance == a) {  // single rotation: R rises
    top = r;
    if (a < 0) {
      s->left = r->right;
      r->right = s;
    } else {
      s->right = r->left;
      r->left = s;
    }
    s->balance = 0;
    r->balance = 0;
  } else {  // double rotation: P, R's child on the -a side, rises
    ztre_node* p;
    if (a < 0) {
      p = r->right;
      r->right = p->left;
      p->left = r;
      s->left = p->right;
      p->right = s;
    } else {
      p = r->left;
      r->left = p->right;
      p->right = r;
      s->right = p->left;
      p->left = s;
    }
    s->balance = 0;
    r->balance = 0;
    if (p->balance == a)
      s->balance = static_cast<int16_t>(-a);
    else if (p->balance == -a)
      r->balance = a;
    p->balance = 0;
    top = p;
  }
  if (!t)
    *root = top;
  else if (s == t->right)
    t->right = top;
  else
    t->left = top;
  return node;
}

ztre_node* ztrefdf(ztre_tree* root, const ztre_node* key, int32_t key_length, int32_t key_offset,
                   ztre_compare routine) {
  if (!usable(root, key, key_length, routine)) return nullptr;
  for (ztre_node* p = *root; p;) {
    const int c = compare(key, p, key_length, key_offset, routine);
    if (c == 0) return p;
    p = c < 0 ? p->left : p->right;
  }
  return nullptr;
}

ztre_node* ztreord(ztre_node* root) {
  if (!root) return nullptr;
  ztre_walk* w;
  ztre_node* start;
  if (root->balance != ZTRE_WALKING) {
    host_pool* pool = v_global_gcb_anchor->pool2;
    w = pool ? static_cast<ztre_walk*>(vmalcp_handler(pool, sizeof(ztre_walk), kWalkFlags)) : nullptr;
    if (!w) return nullptr;
    w->root.left = root->left;
    w->root.right = root->right;
    w->root.balance = root->balance;
    w->stack[0] = nullptr;
    w->top = 0;
    w->pool = pool;
    root->balance = ZTRE_WALKING;
    root->left = &w->root;
    start = &w->root;
  } else {
    w = reinterpret_cast<ztre_walk*>(root->left);
    if (w->top == 0) {  // nothing was returned last time: the walk is over
      end_walk(root, w);
      return nullptr;
    }
    start = w->stack[w->top--]->right;  // the node returned last time is done
  }
  for (ztre_node* p = start; p; p = p->left) {
    if (w->top == ZTRE_WALK_DEPTH) {
      xebug("ZTREORD: overflow stack");
      w->top = 0;
      break;
    }
    w->stack[++w->top] = p;
  }
  if (w->top == 0) {
    end_walk(root, w);
    return nullptr;
  }
  ztre_node* next = w->stack[w->top];
  return next == &w->root ? root : next;
}

void ztreofx(ztre_node* root) {
  if (!root || root->balance != ZTRE_WALKING) return;
  end_walk(root, reinterpret_cast<ztre_walk*>(root->left));
}

int ztrecc(const ztre_node* a, const ztre_node* b, int32_t key_length, int32_t key_offset) {
  if (key_length <= 0) return 0;
  return std::memcmp(key_of(a, key_offset), key_of(b, key_offset), static_cast<size_t>(key_length));
}
