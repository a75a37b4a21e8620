// Entries of modules whose subsystems have not landed yet: a procedure entry
// that ends its step with an error, and an object entry that offers nothing.
#pragma once

extern "C" {
void zok_pending_procedure(void);
int zok_pending_object(void* first, void* args);
}
