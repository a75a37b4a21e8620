#pragma once

extern "C" {
// The product's version text; constant, owned by the module.
const char* verstamp(void);
}
