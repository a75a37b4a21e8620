// The message group of the copula procedure: every message the procedure
// logs, and every catalogue text it reads, is (COPULA_MESSAGE_GROUP, number).
#pragma once

inline constexpr int COPULA_MESSAGE_GROUP = 671;
