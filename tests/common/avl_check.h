// Checks of an AVL tree built from ztre_node headers, for the tree tests of
// the host and of the graph engine: the shape invariants, the key order, and
// snapshots of every node's header to show that an operation changed nothing.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "zok/tree.h"

namespace avl_check {

struct report {
  bool ok = true;
  std::string why;
  int64_t nodes = 0;
  int height = 0;
};

// Walks the tree recursively (its height stays small) and checks, at every
// node, that the heights of the two subtrees differ by at most 1 and that the
// balance is exactly their difference, and that an in-order walk meets the
// keys in strictly ascending order by `before`.
inline report check(const ztre_node* root,
                    const std::function<bool(const ztre_node*, const ztre_node*)>& before) {
  report r;
  const ztre_node* last = nullptr;
  std::function<int(const ztre_node*)> walk = [&](const ztre_node* n) -> int {
    if (!n || !r.ok) return 0;
    const int hl = walk(n->left);
    if (!r.ok) return 0;
    if (last && !before(last, n)) {
      r.ok = false;
      r.why = "keys out of order";
      return 0;
    }
    last = n;
    ++r.nodes;
    const int hr = walk(n->right);
    if (!r.ok) return 0;
    if (hr - hl < -1 || hr - hl > 1) {
      r.ok = false;
      r.why = "heights differ by " + std::to_string(hr - hl);
    } else if (n->balance != hr - hl) {
      r.ok = false;
      r.why = "balance " + std::to_string(n->balance) + " where the heights differ by " +
              std::to_string(hr - hl);
    }
    return 1 + (hl > hr ? hl : hr);
  };
  r.height = walk(root);
  return r;
}

// Every node's header, in a fixed order of the nodes given.
template <class Node>
std::vector<ztre_node> headers(const std::vector<Node>& nodes) {
  std::vector<ztre_node> h;
  h.reserve(nodes.size());
  for (const Node& n : nodes) {
    ztre_node copy;
    std::memcpy(&copy, &n, sizeof copy);
    h.push_back(copy);
  }
  return h;
}

inline bool same(const std::vector<ztre_node>& a, const std::vector<ztre_node>& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(ztre_node)) == 0);
}

}  // namespace avl_check
