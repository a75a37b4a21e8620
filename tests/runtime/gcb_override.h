// Points the module's anchor at a private copy of the host's control block for
// the life of the object, so that a test can change tables, the encoding or the
// pool without touching the host's own block.
#pragma once

#include "runtime/startup.h"

class GcbOverride {
 public:
  GcbOverride() : saved_(v_global_gcb_anchor), copy_(*zok_gcb()) { v_global_gcb_anchor = &copy_; }
  ~GcbOverride() { v_global_gcb_anchor = saved_; }
  GcbOverride(const GcbOverride&) = delete;
  GcbOverride& operator=(const GcbOverride&) = delete;

  host_gcb& gcb() { return copy_; }

 private:
  host_gcb* saved_;
  host_gcb copy_;
};
