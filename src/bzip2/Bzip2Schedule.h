#pragma once

#include <cstddef>
#include <cstdint>

#include "bzip2/Bzip2BlockJob.h"

namespace bmr {

// What the pipeline's scheduling decides on, as plain facts: which block may be decoded
// next, whether a block may produce more, whether blocks may still be decoded ahead.

// One block's part of its decoding.
struct Bzip2JobFacts {
    Bzip2BlockJob::Stage stage = Bzip2BlockJob::Stage::Body;
    bool hasEnd = false;     // a candidate for its end is known
    bool claimed = false;    // a thread is decoding it now
    bool discarded = false;  // its start proved to lie inside another block
    bool starved = false;    // ran out of bits before its end
    bool streaming = false;  // too large to hold: handed out before its CRC is checked
    bool started = false;    // has run: libbz2's tables are its until it is done
    bool ranFinal = false;   // has run since the input ended
    std::size_t readyBytes = 0;  // decoded, not yet handed out
    std::uint64_t ranWith = 0;   // bits it could be given at its last run without a known end
};

// The stream's part.
struct Bzip2PipelineFacts {
    bool stopped = false;          // cancelled, or the stream has ended
    std::uint64_t openBits = 0;    // bits a block without a known end may be given
    bool final = false;            // no more input will come, and every candidate is taken
    std::size_t tablesInUse = 0;   // blocks holding libbz2's tables
    std::size_t maxTables = 2;
    std::size_t nonHeadReady = 0;  // bytes held for blocks after the one being read
    std::size_t heldOutput = 0;    // the most that may be held for them
    std::size_t headAhead = 0;     // the most the block being read may get ahead of its reader
    bool aheadPaused = false;      // a block after the head waits for room in its bytes
    bool speculate = true;         // blocks after the head may be decoded at all
    bool budgetFull = false;       // the run's memory budget has no room for decoding ahead
};

// Whether a thread may take the job now; asHead: the block known to start at the confirmed
// position.
bool bzip2MayRun(const Bzip2JobFacts& job, bool asHead, const Bzip2PipelineFacts& stream);

// Whether a block may produce another chunk of bytes before its reader has taken some.
bool bzip2MayProduce(bool asHead, std::size_t readyBytes, const Bzip2PipelineFacts& stream);

// Work done for blocks whose start proved false, against the work of the real ones, each
// counted as compressed bytes read plus decoded bytes produced.
struct Bzip2Waste {
    std::uint64_t useful = 0;
    std::uint64_t wasted = 0;
    std::uint64_t falseStarts = 0;  // blocks decoded ahead that proved false
    std::uint64_t realBlocks = 0;
};

// Decoding ahead stays worth it while what it wastes stays within the work a sequential
// decoder does (plus a few blocks' worth), so that a stream crafted to be full of false
// magics costs at most about twice a sequential decode, and while the blocks are large
// enough to pay for their hand-over; else the stream is decoded one block after the other
// from the confirmed position, on the reader's thread.
bool bzip2MaySpeculate(const Bzip2Waste& waste);

}  // namespace bmr
