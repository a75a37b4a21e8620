#!/usr/bin/python3
"""Reference buckets and enumeration orders for the hash tables
(riskengine/shash.cpp, riskengine/shash_keys.cpp), computed from the rules
the key functions follow, in Python's unbounded integers:

  charHash   the key cut into 8-byte chunks from its start, each read as a
             big-endian unsigned number (a shorter last chunk as a number of
             its own length), XOR-ed together, remainder by the bucket count;
  charHashU  sum over byte i (of n) of ((n - 1 - i) XOR 31) * U(byte), U the
             host's upper-case table (only ASCII letters change), the sum
             taken modulo 2**32, remainder by the bucket count;
  intHash    the key's 32-bit two's-complement pattern read unsigned,
             remainder by the bucket count.

Writes two tables:

  tests/data/shash_buckets.csv  rows (function, buckets, key, bucket); a key
      is "text:<bytes>" or "repeat:<hex byte>:<count>" or, for intHash,
      "int:<value>";
  tests/data/shash_order.csv    rows (function, buckets, keys, order): the
      keys "k1" .. "k<keys>" inserted in that order into a table of that many
      buckets, and the order a pass over the table returns them in (buckets
      in index order, each chain in insertion order).
"""
import os

OUT = os.path.join(os.path.dirname(__file__), "..", "data")


def upper(b):
    return b - 32 if ord("a") <= b <= ord("z") else b


def char_hash(key, buckets):
    h = 0
    for start in range(0, len(key), 8):
        h ^= int.from_bytes(key[start:start + 8], "big")
    return h % buckets if key else 0


def char_hash_u(key, buckets):
    n = len(key)
    s = sum(((n - 1 - i) ^ 31) * upper(b) for i, b in enumerate(key))
    return (s % 2**32) % buckets if key else 0


def int_hash(value, buckets):
    return (value % 2**32) % buckets


def key_bytes(spec):
    kind, _, rest = spec.partition(":")
    if kind == "text":
        return rest.encode()
    if kind == "repeat":
        byte, count = rest.split(":")
        return bytes([int(byte, 16)]) * int(count)
    raise ValueError(spec)


def pattern(n):
    """n lower-case letters, a, h, o, ... cycling through the alphabet."""
    return "".join(chr(ord("a") + (7 * i) % 26) for i in range(n))


def main():
    rows = []
    texts = ["text:ab", "text:AB", "text:abcdefghi", "text:k1", "text:k10", "text:k9999999",
             "text:k10000000", "text:" + pattern(40), "repeat:ff:4104", "repeat:ff:5000",
             "repeat:ff:10000", "text:" + pattern(5000)]
    for buckets in (29, 37, 3001, 2097221723):
        for spec in texts:
            key = key_bytes(spec)
            if spec.startswith("text"):
                rows.append(("charHash", buckets, spec, char_hash(key, buckets)))
            rows.append(("charHashU", buckets, spec, char_hash_u(key, buckets)))
        for value in (0, 5, 2147483647, -1, -29, -2147483648):
            rows.append(("intHash", buckets, "int:%d" % value, int_hash(value, buckets)))
    with open(os.path.join(OUT, "shash_buckets.csv"), "w") as f:
        f.write("# Source: tests/oracles/shash_reference.py; exact integer arithmetic.\n")
        f.write("# Buckets of the hash tables' key functions.\n")
        f.write("function,buckets,key,bucket\n")
        for r in rows:
            f.write("%s,%d,%s,%d\n" % r)

    with open(os.path.join(OUT, "shash_order.csv"), "w") as f:
        f.write("# Source: tests/oracles/shash_reference.py; exact integer arithmetic.\n")
        f.write("# Keys k1 .. k<keys> in the order a pass over a table returns them.\n")
        f.write("function,buckets,keys,order\n")
        for fn, hash_fn in (("charHash", char_hash), ("charHashU", char_hash_u)):
            for buckets, count in ((29, 10), (37, 10), (29, 100)):
                keys = ["k%d" % i for i in range(1, count + 1)]
                chains = [[] for _ in range(buckets)]
                for k in keys:
                    chains[hash_fn(k.encode(), buckets)].append(k)
                order = [k for chain in chains for k in chain]
                f.write("%s,%d,%d,%s\n" % (fn, buckets, count, " ".join(order)))


if __name__ == "__main__":
    main()
