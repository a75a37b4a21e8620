// Printing a packed symmetric matrix as a full square table on the print
// output: title and subtitle, a heading line with a corner text and the
// column labels, then one line per row, the columns cut into blocks that fit
// the line size and each block centred when the host centres output.
#pragma once

#include <cstdint>

extern "C" {

// labels: n NUL-terminated row labels (also the column labels; null entries,
// or a null array, are empty); format: the host format of the values; corner,
// title and subtitle may be null.  n <= 0 or a null A prints nothing.
void zpsmat(const double* A, int32_t n, char** labels, int32_t minwidth, const char* format,
            const char* corner, const char* title, const char* subtitle);

// The column at which a text of the given length starts when centred on the
// current output line: 1 when the host does not centre or the text is longer
// than the line.
int32_t zcenter(int32_t length);

}  // extern "C"
