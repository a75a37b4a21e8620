// An arena of fixed-size records whose addresses are never given out twice.
//
// A module may keep a pointer to a host record after the record was freed
// (a list it freed, a component reference it released once too often).  The
// host refuses such a pointer only if no later record can have the same
// address, so records come from address space that only grows: chunks are
// reserved as needed and never unmapped, records are handed out in address
// order, and a page whose records are all freed gives its memory back to the
// system while its addresses stay retired.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <new>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define ZOK_ARENA_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define ZOK_ARENA_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define ZOK_ARENA_POISON(p, n) ((void)(p), (void)(n))
#define ZOK_ARENA_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace zok {

// Chunks are reserved kLargestChunk bytes at a time; a system that will not
// reserve that much address space gets chunks a sixteenth the size, down to
// 1 MiB.
template <class T, size_t kLargestChunk = size_t(1) << 24>
class retired_arena {
 public:
  // A zeroed record at an address no record had before, or null.
  T* take() {
    std::lock_guard<std::mutex> g(lock_);
    if (!chunk_ || next_ == per_page_) {
      if (chunk_ && page_ + 1 < pages_) {
        retire_if_done(*chunk_, page_);
        ++page_;
        next_ = 0;
      } else {
        if (chunk_) retire_if_done(*chunk_, page_);
        if (!grow()) return nullptr;
      }
    }
    auto* s = reinterpret_cast<slot*>(chunk_->base + page_ * page_size_ + next_ * sizeof(slot));
    ++next_;
    ++chunk_->live[page_];
    ++live_;
    ZOK_ARENA_UNPOISON(&s->record, sizeof(T));
    new (&s->record) T{};
    s->mark = kLive;
    return &s->record;
  }

  // Whether p is the address of a live record.  A freed record keeps its
  // mark readable (zero), so this never reads poisoned memory.
  bool live(const void* p) const {
    std::lock_guard<std::mutex> g(lock_);
    return find(p) != nullptr;
  }

  // Frees a live record: false for anything else.
  bool give_back(const void* p) {
    std::lock_guard<std::mutex> g(lock_);
    slot* s = find(p);
    if (!s) return false;
    for (chunk& c : chunks_) {
      char* at = reinterpret_cast<char*>(s);
      if (at < c.base || at >= c.base + c.size) continue;
      s->mark = 0;
      ZOK_ARENA_POISON(&s->record, sizeof(T));
      --live_;
      const size_t page = size_t(at - c.base) / page_size_;
      --c.live[page];
      // A page that is full and has no live record left is done with.
      const bool full = &c != chunk_ || page < page_ || next_ == per_page_;
      if (full) retire_if_done(c, page);
      break;
    }
    return true;
  }

  int64_t live_count() const {
    std::lock_guard<std::mutex> g(lock_);
    return live_;
  }

 private:
  static constexpr uint64_t kLive = 0x45564C4945564C49u;
  struct slot {
    T record;
    uint64_t mark;
  };
  struct chunk {
    char* base;
    size_t size;
    std::vector<uint32_t> live;  // live records per page
  };

  slot* find(const void* p) const {
    const char* c = static_cast<const char*>(p);
    for (const chunk& k : chunks_) {
      if (c < k.base || c >= k.base + k.size) continue;
      const size_t in_page = size_t(c - k.base) % page_size_;
      if (in_page % sizeof(slot) != 0 || in_page / sizeof(slot) >= per_page_) return nullptr;
      auto* s = reinterpret_cast<slot*>(const_cast<char*>(c));
      return s->mark == kLive ? s : nullptr;
    }
    return nullptr;
  }

  void retire_if_done(chunk& c, size_t page) {
    if (c.live[page] == 0) madvise(c.base + page * page_size_, page_size_, MADV_DONTNEED);
  }

  bool grow() {
    for (size_t size = kLargestChunk; size >= size_t(1) << 20; size >>= 4) {
      void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                     -1, 0);
      if (p == MAP_FAILED) continue;
      try {
        chunks_.push_back({static_cast<char*>(p), size, std::vector<uint32_t>(size / page_size_, 0)});
      } catch (const std::bad_alloc&) {
        munmap(p, size);
        return false;
      }
      chunk_ = &chunks_.back();
      pages_ = size / page_size_;
      page_ = 0;
      next_ = 0;
      return true;
    }
    return false;
  }

  const size_t page_size_ = size_t(sysconf(_SC_PAGESIZE)) < 4096 ? 4096 : size_t(sysconf(_SC_PAGESIZE));
  const size_t per_page_ = page_size_ / sizeof(slot);
  mutable std::mutex lock_;
  std::deque<chunk> chunks_;
  chunk* chunk_ = nullptr;  // the chunk records come from
  size_t pages_ = 0, page_ = 0, next_ = 0;
  int64_t live_ = 0;
};

}  // namespace zok
