/*
 * Procedure entry logs its step's name as unavailable and exits with code 1; the object entry
 * returns 1.
 */
#include "modules/pending.h"

#include "zok/host.h"
#include "zok/log.h"

void zok_pending_procedure(void) {
  host_gcb* gcb = zok_gcb();
  const char* name = gcb->step ? gcb->step->name : "";
  xpslog("%1zThe %s procedure is not available in this build.", name);
  xexit(1, 0);
}

int zok_pending_object(void*, void*) { return 1; }
