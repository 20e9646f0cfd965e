// The REST library's worker pool. Left alone, the library starts 40 workers on
// its first request; the content client makes one request at a time, so the
// program sizes the pool to a few threads once, before any request.
#pragma once
#include <cstddef>

namespace content_http {

inline constexpr size_t kRequestPoolThreads = 3;

// Makes the pool with kRequestPoolThreads workers; a pool already made is kept.
void SizeRequestPool();

}  // namespace content_http
