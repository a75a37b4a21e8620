// Where the parser hands a data-set specification to the data-set layer.
#pragma once

namespace zok::parse {

// Opens the data set a statement names: spec_text is the name as written (a
// name, two-level name, name literal, format-like name or quoted string),
// options_text what stood between its parentheses (empty when none), and
// six_values the grammar's open request (read or write, and the host's open
// settings).  0 with *handle_out set (null while the data-set layer does not
// open data sets at parse time), or non-zero with a reason in err
// (NUL-terminated, at most errcap bytes).
int zok_parse_open_dataset(const char* spec_text, int spec_len, const char* options_text, int options_len,
                           const int six_values[6], void** handle_out, char* err, int errcap);

}  // namespace zok::parse
