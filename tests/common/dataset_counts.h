// Counts of the data sets opened and closed through the host since the
// program started, for tests that check a call closed everything it opened
// (compare the counts before and after it).  common/dataset_counts.cpp
// counts them: a test program that uses these lists that file among its
// sources.
#pragma once

namespace dataset_counts {

extern int opened;
extern int closed;
inline int open_now() { return opened - closed; }

}  // namespace dataset_counts
