/*
 * Hands out a static version string, valid for the program's lifetime.
 */
#include "version/verstamp.h"

static const char version_text[] = "2.3_R1";

const char* verstamp(void) { return version_text; }
