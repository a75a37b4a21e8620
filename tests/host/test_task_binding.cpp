// Binding objects to tasks: holds of the current task, another task waiting
// for the release, the frames and their free list, tagged blocks whose owner
// takes frames itself, and the tasks' resource contexts.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "zok/task.h"
#include "test_hooks.h"

namespace {

using namespace std::chrono_literals;

host_task_frame* frame_of(host_task_binding& b) {
  return std::atomic_ref<host_task_frame*>(b.frame).load();
}

// The owner's side of a tagged block, as a product does it with the free
// list's protocol: a frame from the list (or a new one) linked to the task.
host_task_frame* owner_take(host_task_binding& b) {
  std::atomic_ref<uintptr_t> head(*vtsflst());
  host_task_frame* frame = nullptr;
  for (;;) {
    uintptr_t top = head.load() & ~uintptr_t{1};
    if (!top) break;
    if (head.compare_exchange_weak(top, top | 1)) {
      frame = reinterpret_cast<host_task_frame*>(top);
      head.store(reinterpret_cast<uintptr_t>(frame->next));
      break;
    }
  }
  if (!frame) frame = vtsgtfr();
  frame->holds = 1;
  frame->block = &b;
  std::atomic_ref<host_task*>(frame->task).store(wtcur());
  host_task_frame* none = nullptr;
  EXPECT_TRUE(std::atomic_ref<host_task_frame*>(b.frame).compare_exchange_strong(none, frame));
  return frame;
}

void owner_give_back(host_task_binding& b, host_task_frame* frame) {
  std::atomic_ref<host_task_frame*>(b.frame).store(nullptr);
  frame->holds = 0;
  frame->block = nullptr;
  std::atomic_ref<host_task*>(frame->task).store(nullptr);
  std::atomic_ref<uintptr_t> head(*vtsflst());
  for (;;) {
    uintptr_t top = head.load() & ~uintptr_t{1};
    frame->next = reinterpret_cast<host_task_frame*>(top);
    if (head.compare_exchange_weak(top, reinterpret_cast<uintptr_t>(frame))) return;
  }
}

TEST(TaskBinding, HoldsOfTheCurrentTask) {
  host_task_binding b{};
  const int64_t made = zok_task_frames();
  EXPECT_EQ(vtsgt(&b, HOST_BIND_TASK), 0);
  host_task_frame* frame = frame_of(b);
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->tag, HOST_TASK_FRAME_TAG);
  EXPECT_EQ(frame->task, wtcur());
  EXPECT_EQ(frame->block, &b);
  EXPECT_EQ(frame->holds, 1);
  EXPECT_LE(zok_task_frames(), made + 1);
  EXPECT_EQ(vtsgt(&b, HOST_BIND_TASK), HOST_BINDING_HELD);
  EXPECT_EQ(frame->holds, 2);
  EXPECT_EQ(vtsfr(&b), 0);
  EXPECT_EQ(frame->task, wtcur());
  EXPECT_EQ(vtsfr(&b), 0);
  // Free again; an untagged block keeps its frame until it goes.
  EXPECT_EQ(frame->task, nullptr);
  EXPECT_EQ(frame_of(b), frame);
  EXPECT_EQ(vtsfr(&b), HOST_TASK_REFUSED);
  EXPECT_EQ(vtsgt(&b, HOST_BIND_TASK), 0);
  EXPECT_EQ(frame_of(b), frame);
  EXPECT_EQ(vtsfr(&b), 0);

  const int64_t free_before = zok_task_frames_free();
  vtsfree(&b);
  EXPECT_EQ(frame_of(b), nullptr);
  EXPECT_EQ(frame->block, nullptr);
  EXPECT_EQ(zok_task_frames_free(), free_before + 1);
  // The next binding takes that frame from the list.
  host_task_binding other{};
  EXPECT_EQ(vtsgt(&other, HOST_BIND_TASK), 0);
  EXPECT_EQ(frame_of(other), frame);
  EXPECT_EQ(zok_task_frames_free(), free_before);
  EXPECT_EQ(vtsfr(&other), 0);
  vtsfree(&other);
}

TEST(TaskBinding, BadArgumentsAreRefused) {
  host_task_binding b{};
  EXPECT_EQ(vtsgt(nullptr, HOST_BIND_TASK), HOST_TASK_REFUSED);
  EXPECT_EQ(vtsgt(&b, 2), HOST_TASK_REFUSED);
  EXPECT_EQ(frame_of(b), nullptr);
  EXPECT_EQ(vtsfr(nullptr), HOST_TASK_REFUSED);
  EXPECT_EQ(vtsfr(&b), HOST_TASK_REFUSED);  // no frame
  vtsfree(nullptr);
  vtsfree(&b);
}

TEST(TaskBinding, AnotherTaskWaitsForTheRelease) {
  host_task_binding b{};
  ASSERT_EQ(vtsgt(&b, HOST_BIND_TASK), 0);
  std::atomic<int> got{-1};
  std::thread other([&] {
    got = vtsgt(&b, HOST_BIND_TASK);
    EXPECT_EQ(frame_of(b)->task, wtcur());
    EXPECT_EQ(vtsfr(&b), 0);
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(got.load(), -1);  // still waiting
  EXPECT_EQ(vtsfr(&b), 0);
  other.join();
  EXPECT_EQ(got.load(), 0);
  EXPECT_EQ(frame_of(b)->task, nullptr);
  std::thread stranger([&] {
    ASSERT_EQ(vtsgt(&b, HOST_BIND_TASK), 0);
  });
  stranger.join();
  // A task that does not hold the block cannot release it.
  EXPECT_EQ(vtsfr(&b), HOST_TASK_REFUSED);
  vtsfree(&b);
}

TEST(TaskBinding, TaggedBlocksAreBoundByTheirOwnerOrTheHost) {
  host_task_binding b{HOST_BINDING_OWN_FRAMES, 0, nullptr};
  // The owner binds from the free list; the host's binding then counts a hold.
  host_task_frame* frame = owner_take(b);
  EXPECT_EQ(vtsgt(&b, HOST_BIND_TASK), HOST_BINDING_HELD);
  EXPECT_EQ(frame->holds, 2);
  EXPECT_EQ(vtsfr(&b), 0);
  EXPECT_EQ(frame_of(b), frame);

  // Another task waits until the block has no frame.
  std::atomic<int> got{-1};
  std::thread other([&] {
    got = vtsgt(&b, HOST_BIND_TASK);
    host_task_frame* mine = frame_of(b);
    EXPECT_NE(mine, nullptr);
    EXPECT_EQ(mine->task, wtcur());
    const int64_t free_before = zok_task_frames_free();
    // The last hold of a tagged block sends its frame back to the list.
    EXPECT_EQ(vtsfr(&b), 0);
    EXPECT_EQ(frame_of(b), nullptr);
    EXPECT_EQ(zok_task_frames_free(), free_before + 1);
  });
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(got.load(), -1);
  owner_give_back(b, frame);
  other.join();
  EXPECT_EQ(got.load(), 0);
  EXPECT_EQ(frame_of(b), nullptr);
}

TEST(TaskBinding, NewFramesAreTaggedAndCounted) {
  const int64_t made = zok_task_frames();
  host_task_frame* frame = vtsgtfr();
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->tag, HOST_TASK_FRAME_TAG);
  EXPECT_EQ(frame->task, nullptr);
  EXPECT_EQ(frame->holds, 0);
  EXPECT_EQ(zok_task_frames(), made + 1);
  host_task_binding b{HOST_BINDING_OWN_FRAMES, 0, nullptr};
  b.frame = frame;
  frame->block = &b;
  owner_give_back(b, frame);  // a frame made for a binding ends on the list
}

TEST(TaskBinding, EachTaskHasItsResourceContext) {
  int a = 0, b = 0;
  EXPECT_EQ(vtrcset(&a), nullptr);
  EXPECT_EQ(vtrcset(&b), &a);
  std::thread other([&] {
    EXPECT_EQ(vtrcset(&a), nullptr);
    EXPECT_EQ(vtrcset(nullptr), &a);
  });
  other.join();
  EXPECT_EQ(vtrcset(nullptr), &b);
}

}  // namespace
