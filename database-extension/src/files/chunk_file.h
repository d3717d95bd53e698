// Splitting a file into pieces of at most 128 MiB beside it, named
// <path>.qarnchunk_0, _1, ...
#pragma once

#include <string>

constexpr long kChunkSize = 134217728; // 128 MiB

// 0 done, 1 the source cannot be opened or read, 2 a piece cannot be
// created or written (the pieces written so far stay).
int xp_chunkfile_inner(std::string path);
