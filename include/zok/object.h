// Instances of the host's object classes, as the host passes them to a
// class's method handlers: the instance's flag word and its object record,
// whose class slot holds the class's own instance record.
#pragma once

#include "zok/abi.h"
#include "zok/host.h"

extern "C" {

// The frame an object belongs to names the frame's task.
struct host_frame {
  host_task* task;  // 0
};
ZOK_OFFSET(host_frame, task, 0);

struct host_object {
  uint32_t flags;      //  0
  uint32_t reserved;   //  4
  void* class_slot;    //  8 the class's instance record, null until the class hangs one
  host_frame* frame;   // 16 the object's frame, null when it has none
};
ZOK_OFFSET(host_object, flags, 0);
ZOK_OFFSET(host_object, class_slot, 8);
ZOK_OFFSET(host_object, frame, 16);

struct host_instance {
  uint32_t flags;        // 0
  uint32_t reserved;     // 4
  host_object* object;   // 8
};
ZOK_OFFSET(host_instance, flags, 0);
ZOK_OFFSET(host_instance, object, 8);

}  // extern "C"
