#pragma once
// Every limit of the web server in one place.
#include <cstddef>

// Bytes a request's header (request line and header lines, line ends
// included) may hold; a connection that sends more is closed without a
// response, since the server answers only 200 and 404.
inline constexpr size_t kMaxHeaderBytes = 64 * 1024;

// Bytes read from a file and handed to the socket at a time. Chosen by
// measurement (bench/README.md): larger chunks cost fewer calls per file;
// what a client receives is the same for any size. The benchmark builds
// other sizes with -DKELVANE_CHUNK_SIZE=n to compare.
#ifndef KELVANE_CHUNK_SIZE
#define KELVANE_CHUNK_SIZE (64 * 1024)
#endif
inline constexpr size_t kChunkSize = KELVANE_CHUNK_SIZE;

// Line mode's limit on bytes held without a line feed (the socket layer's
// default), after which they are thrown away.
inline constexpr size_t kRequestLineLimit = 65536;

// Chunks sent in one data-sent notice while the network takes each at once,
// so that one fast client cannot hold the event loop.
inline constexpr size_t kChunksPerNotice = 8;
