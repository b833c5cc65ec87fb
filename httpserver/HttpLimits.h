#pragma once
// Every limit of the web server in one place.
#include <chrono>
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

// A connection that has not completed a request this long after its accept,
// or after its previous response ended, is closed: a silent client, one
// that trickles its header, and one kept after its response. A connection
// with output still queued, or whose request is being answered (a file
// being sent, a handler's own long answer), is left alone.
inline constexpr std::chrono::milliseconds kRequestTimeLimit{30000};
// Output that has waited in a connection's queue this long without the
// queue once running empty ends the connection (it is aborted): a picture
// nobody reads, a stream whose viewer stopped reading. The kernel applies
// the same limit to bytes already handed to it that the peer does not
// acknowledge (TCP_USER_TIMEOUT): a stream whose heartbeats do not leave,
// since its viewer has gone, is dead after this long too.
inline constexpr std::chrono::milliseconds kDrainTimeLimit{60000};
// One sweep over all connections checks these limits, so a connection
// costs no timer of its own; it runs every tenth of the shorter limit,
// within these bounds, so a connection goes at most a tenth late.
inline constexpr std::chrono::milliseconds kRequestSweepMin{10};
inline constexpr std::chrono::milliseconds kRequestSweepMax{1000};

// Descriptors the connections may hold at once, enough for the largest
// room one laptop serves: a viewer holds one socket for the talk (the live
// pictures come from memory), and a file being sent counts as the second
// descriptor it is while its transfer lasts. Newer connections are closed
// as soon as they are accepted, and a file that would go beyond it gets
// the not-found page. Start lowers it to what the open-files limit allows
// less a reserve for the program's own files, so that publishing never
// runs out of descriptors however the room behaves.
inline constexpr int kMaxConnections = 20000;
inline constexpr int kDescriptorsPerConnection = 1;
inline constexpr long kDescriptorReserve = 512;

// The share of one peer address (files being sent counted, as above), far
// above what a phone or laptop with a few tabs uses and far below the
// whole: one host cannot lock the room out. Relays the presenter names are
// exempt (THttpServer::SetExemptAddresses).
inline constexpr int kMaxConnectionsPerAddress = 64;

// The document folder is held open and files are opened relative to it;
// this often its descriptor is checked against the folder's name, so a
// folder replaced under the same name is taken up.
inline constexpr std::chrono::milliseconds kFolderCheckInterval{1000};
