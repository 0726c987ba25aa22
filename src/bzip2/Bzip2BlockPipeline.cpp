#include "bzip2/Bzip2BlockPipeline.h"

#include <bzlib.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <vector>

#include "bzip2/Bzip2BlockBoundaries.h"
#include "bzip2/Bzip2BlockJob.h"
#include "bzip2/Bzip2ChunkPool.h"
#include "bzip2/Bzip2Errors.h"
#include "bzip2/Bzip2Framing.h"
#include "bzip2/Bzip2InputBuffer.h"
#include "bzip2/Bzip2Pool.h"
#include "bzip2/Bzip2Schedule.h"

namespace bmr {

namespace {

using Stage = Bzip2BlockJob::Stage;

// Decoded bytes a block being read may get ahead of its reader. A block whose bytes fit
// is checked whole before any of them is handed out; a larger one is handed out as it is
// decoded, so that its bytes need not all be held.
constexpr std::size_t HEAD_AHEAD = 4 * BZIP2_CHUNK_BYTES;
constexpr std::uint64_t READY_BITS = Bzip2BlockBoundaries::READY_BITS;
// End magic and combined CRC.
constexpr std::uint64_t END_TRAILER_BITS = BZIP2_MAGIC_BITS + 32;
// Candidates held before more input is refused: a stream crafted to be all magics would
// otherwise hold several of them per byte.
constexpr std::size_t MAX_CANDIDATES = 4096;
// Compressed bytes a stream may hold whatever the budget says: enough for its head block.
constexpr std::size_t MIN_HELD_INPUT = std::size_t{1} << 20;
constexpr std::size_t INPUT_SEGMENT = std::size_t{1} << 18;

}  // namespace

struct Bzip2BlockPipeline::State : std::enable_shared_from_this<State> {
    // The facts the scheduling reads; the rest is the decoding's own.
    struct Job : Bzip2JobFacts {
        Job(std::uint64_t startBit, char level, Bzip2TableCache* tables, Bzip2DecoderCache* decoders, bool refuseOwn)
            : decode(startBit, level, tables, decoders, refuseOwn), start(startBit), nextBit(startBit) {}
        // Touched only by the thread that has claimed the job; the rest under State::lock.
        Bzip2BlockJob decode;
        std::uint64_t start;
        std::optional<std::uint64_t> end;
        bool endsStream = false;
        std::uint32_t storedCrc = 0;
        bool crcKnown = false;
        bool holdsTables = false;
        bool reserved = false;  // its tables' share of the budget is taken
        bool reservedForced = false;
        std::uint64_t nextBit;
        std::uint64_t produced = 0;
        int error = 0;
        std::exception_ptr failure;
        std::deque<Bzip2Chunk> ready;
    };
    using JobPtr = std::shared_ptr<Job>;

    // What a job produces goes to its ready list; a job not being read stops at the limits.
    class Sink : public Bzip2ChunkSink {
    public:
        Sink(State& state, Job& job) : state_(state), job_(job) {}
        Bzip2Chunk freshChunk() override {
            std::lock_guard guard(state_.lock);
            return state_.chunks.take(state_.isHead(job_));
        }
        bool emit(Bzip2Chunk&& chunk) override {
            std::lock_guard guard(state_.lock);
            job_.produced += chunk.size;
            state_.work.bytesDecoded += chunk.size;
            if (job_.discarded || state_.cancelled) {
                state_.chunks.give(std::move(chunk));
                return false;
            }
            job_.readyBytes += chunk.size;
            state_.totalReady += chunk.size;
            job_.ready.push_back(std::move(chunk));
            state_.noteStreaming(job_);
            state_.changed.notify_all();
            return bzip2MayProduce(state_.isHead(job_), job_.readyBytes, state_.facts());
        }

    private:
        State& state_;
        Job& job_;
    };

    static Bzip2Pool* threadsOf(Bzip2Pool* p, const Limits& l) {
        return p != nullptr && p->size() > 1 && !l.callerAlone ? p : nullptr;
    }

    static Limits settled(Limits l, Bzip2Pool* pool) {
        if (l.blocks == 0) {
            // A few more blocks than threads keep them busy while the reader is slow to come
            // round; the budget decides how many of them may be decoded ahead at once.
            l.blocks = std::min<std::size_t>(2 * (pool != nullptr ? pool->size() : 0) + 1, 16);
        }
        l.blocks = std::max<std::size_t>(l.blocks, 2);
        if (l.heldOutput == 0) {
            l.heldOutput = std::max<std::size_t>(std::size_t{4} << 20, (pool != nullptr ? pool->size() : 0) * (std::size_t{1} << 20));
        }
        return l;
    }

    State(Bzip2Pool* p, Limits l, const Bzip2ReaderOptions& options)
        : own(p == nullptr && l.callerAlone ? std::make_unique<Bzip2Pool>(0) : nullptr),
          pool(threadsOf(p, l)),
          shared(l.callerAlone && p == nullptr ? own.get() : p),
          budget(shared != nullptr ? &shared->budget() : nullptr),
          limits(settled(l, pool)),
          input(budget, options.continueFrom ? options.continueFrom->bit / 8 : 0),
          boundaries(options.continueFrom ? options.continueFrom->bit : BZIP2_HEADER_BITS,
                     options.continueFrom ? options.continueFrom->bit / 8 : 0),
          chunks(2, budget),
          reportBoundaries(options.boundaries || options.continueFrom),
          continuing(options.continueFrom.has_value()) {
        if (const auto& from = options.continueFrom) {
            confirmedBit = from->bit;
            combined = from->combinedCrc;
            level = from->level;
            delivered = from->decoded;
            boundary = from;
        }
        if (budget != nullptr) {
            budget->openStream();
        }
    }
    ~State() {
        if (budget != nullptr) {
            budget->closeStream();
        }
    }
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    std::unique_ptr<Bzip2Pool> own;  // the caches and budget of a stream decoded alone without a pool
    // The threads blocks are handed to; null when there are none to hand them to, or only one,
    // whose processor the reader's thread would share: the reader then decodes every block
    // itself, one after the other.
    Bzip2Pool* pool;
    Bzip2Pool* shared;  // whose tables, decoders and budget are used, whether or not its threads are
    Bzip2Budget* budget;
    Limits limits;
    mutable std::mutex lock;
    std::condition_variable changed;

    Bzip2InputBuffer input;
    Bzip2BlockBoundaries boundaries;
    std::deque<JobPtr> jobs;  // one per block candidate taken, in order
    Bzip2ChunkPool chunks;
    std::uint64_t confirmedBit = BZIP2_HEADER_BITS;  // where the next real block or the end magic starts
    std::uint32_t combined = 0;
    char level = 0;
    int firstMagic = -1;  // which magic the stream's first six bytes after the header follow
    int streamError = 0;
    bool final = false;
    bool ended = false;
    bool cancelled = false;
    std::uint64_t endOffset = 0;
    std::size_t totalReady = 0;
    std::size_t claimedCount = 0;
    std::size_t tablesInUse = 0;
    std::size_t runners = 0;
    std::size_t pendingRunners = 0;
    Bzip2Chunk handedOut;
    Bzip2Waste waste;
    bool speculate = true;
    Work work;
    const bool reportBoundaries;
    const bool continuing;
    bool boundaryMagicSeen = false;
    std::uint64_t delivered = 0;  // decoded bytes handed out, those before a continued stream's boundary included
    std::optional<Bzip2Boundary> boundary;

    std::uint64_t bitsAvailable() const { return boundaries.scannedBits(); }

    // A block without a known end must not be given bits that a candidate not yet taken
    // could end it in.
    std::uint64_t openBits() const {
        const auto untaken = boundaries.firstUntaken();
        return untaken ? std::min(bitsAvailable(), untaken->bit + READY_BITS) : bitsAvailable();
    }
    bool allTaken() const { return !boundaries.firstUntaken(); }

    Job* head() const {
        return !jobs.empty() && jobs.front()->start == confirmedBit ? jobs.front().get() : nullptr;
    }
    bool isHead(const Job& job) const { return head() == &job; }

    std::size_t nonHeadReady() const {
        const Job* h = head();
        return totalReady - (h != nullptr ? h->readyBytes : 0);
    }

    // Some block after the head has stopped for room in the middle of its bytes.
    bool aheadPaused() const {
        for (std::size_t i = head() != nullptr ? 1 : 0; i < jobs.size(); ++i) {
            if (jobs[i]->stage == Stage::Output && !jobs[i]->claimed) {
                return true;
            }
        }
        return false;
    }

    Bzip2PipelineFacts facts() const {
        Bzip2PipelineFacts f;
        f.stopped = cancelled || ended;
        f.openBits = openBits();
        f.final = final && allTaken();
        f.tablesInUse = tablesInUse;
        f.maxTables = std::max<std::size_t>(pool != nullptr ? pool->size() : 1, 2);
        f.nonHeadReady = nonHeadReady();
        f.heldOutput = limits.heldOutput;
        f.headAhead = HEAD_AHEAD;
        f.aheadPaused = aheadPaused();
        f.speculate = speculate;
        f.budgetFull = budget != nullptr && !budget->fits(BZIP2_CHUNK_BYTES);
        return f;
    }

    void noteStreaming(Job& job) const {
        if (isHead(job) && job.readyBytes >= HEAD_AHEAD) {
            job.streaming = true;
        }
    }

    void dropTables(Job& job) {
        if (job.holdsTables) {
            job.holdsTables = false;
            --tablesInUse;
        }
        if (job.reserved) {
            job.reserved = false;
            budget->give(bzip2TableBytes(level), job.reservedForced);
        }
    }

    // A block's tables come out of the budget before it starts: the head's always, a block
    // ahead's only while they fit.
    bool admit(Job& job, bool asHead) {
        if (job.started || job.reserved || budget == nullptr) {
            return true;
        }
        job.reserved = budget->take(bzip2TableBytes(level), asHead);
        job.reservedForced = asHead;
        return job.reserved;
    }

    std::uint32_t streamBits(std::uint64_t bit, unsigned count) const {
        unsigned char bytes[8];
        const std::size_t n = static_cast<std::size_t>((bit % 8 + count + 7) / 8);
        input.view(bit / 8).copy(bit / 8, bytes, n);
        return static_cast<std::uint32_t>(readBits(bytes, bit % 8, count));
    }

    [[noreturn]] void failStream(int code) {
        streamError = code;
        throw DecompressionError(bzip2DataErrorText(code));
    }

    // The header "BZh" and a level, then one of the two magics, checked byte by byte as they
    // come, as bzlib does.
    void checkStart(const unsigned char* bytes, std::size_t n) {
        for (std::size_t i = 0; i < n && input.end() + i < 10; ++i) {
            const std::uint64_t at = input.end() + i;
            const unsigned char b = bytes[i];
            if (at < 3) {
                if (b != static_cast<unsigned char>("BZh"[at])) {
                    failStream(BZ_DATA_ERROR_MAGIC);
                }
            } else if (at == 3) {
                if (b < '1' || b > '9') {
                    failStream(BZ_DATA_ERROR_MAGIC);
                }
                level = static_cast<char>(b);
            } else {
                if (at == 4) {
                    firstMagic = b == ((BZIP2_BLOCK_MAGIC >> 40) & 0xff) ? 0
                                 : b == ((BZIP2_END_MAGIC >> 40) & 0xff) ? 1
                                                                          : -1;
                }
                const std::uint64_t magic = firstMagic == 0 ? BZIP2_BLOCK_MAGIC : BZIP2_END_MAGIC;
                if (firstMagic < 0 || b != ((magic >> (8 * (9 - at))) & 0xff)) {
                    failStream(BZ_DATA_ERROR);
                }
            }
        }
    }

    // A continued stream has no header to check: its boundary must hold a magic, else the
    // boundary or the bytes are not the ones it was taken from.
    void checkBoundaryMagic() {
        if (boundaryMagicSeen) {
            return;
        }
        if (level < '1' || level > '9' || confirmedBit < BZIP2_HEADER_BITS) {
            failStream(BZ_DATA_ERROR_MAGIC);
        }
        if (bitsAvailable() < confirmedBit + BZIP2_MAGIC_BITS) {
            return;
        }
        const std::uint64_t half = BZIP2_MAGIC_BITS / 2;
        const std::uint64_t magic =
            (std::uint64_t{streamBits(confirmedBit, half)} << half) | streamBits(confirmedBit + half, half);
        if (magic != BZIP2_BLOCK_MAGIC && magic != BZIP2_END_MAGIC) {
            failStream(BZ_DATA_ERROR);
        }
        boundaryMagicSeen = true;
    }

    void supply(std::string_view bytes) {
        const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
        std::lock_guard guard(lock);
        if (streamError != 0) {
            throw DecompressionError(bzip2DataErrorText(streamError));
        }
        if (ended || final || bytes.empty()) {
            return;
        }
        if (!continuing) {
            checkStart(p, bytes.size());
        }
        input.append(p, bytes.size());
        // Decoding threads read only bits whose magics are known, so the scan is under the lock.
        boundaries.scan(p, bytes.size());
        if (continuing) {
            checkBoundaryMagic();
        }
        takeReadyCandidates();
        schedule();
        changed.notify_all();
    }

    void readCrc(Job& job) {
        if (!job.crcKnown && bitsAvailable() >= job.start + BZIP2_MAGIC_BITS + 32) {
            job.storedCrc = streamBits(job.start + BZIP2_MAGIC_BITS, 32);
            job.crcKnown = true;
        }
    }

    // A candidate whose following bits are in ends the open block before it, and a block
    // magic opens the next; no more blocks are opened than may be in flight.
    void takeReadyCandidates() {
        while (boundaries.hasReadyUntaken()) {
            const bool lastOpen = !jobs.empty() && !jobs.back()->end;
            if (boundaries.firstUntaken()->kind == MagicKind::Block && jobs.size() >= limits.blocks && !lastOpen) {
                break;
            }
            if (boundaries.firstUntaken()->kind == MagicKind::Block && jobs.size() >= limits.blocks + 1) {
                break;
            }
            const MagicPosition c = *boundaries.takeReady();
            if (lastOpen) {
                Job& last = *jobs.back();
                last.end = c.bit;
                last.hasEnd = true;
                last.endsStream = c.kind == MagicKind::End;
                last.starved = false;
            }
            if (c.kind == MagicKind::Block) {
                jobs.push_back(std::make_shared<Job>(c.bit, level, shared != nullptr ? &shared->tables() : nullptr,
                                                     shared != nullptr ? &shared->decoders() : nullptr,
                                                     limits.refuseOwnDecoder));
            }
        }
        for (auto& job : jobs) {
            readCrc(*job);
        }
    }

    bool runnable(const Job& job, bool asHead, const Bzip2PipelineFacts& f) {
        ++work.jobVisits;
        return bzip2MayRun(job, asHead, f);
    }

    JobPtr pickRunnable() {
        const Bzip2PipelineFacts f = facts();
        for (std::size_t i = 0; i < jobs.size(); ++i) {
            const bool asHead = i == 0 && isHead(*jobs[i]);
            if (runnable(*jobs[i], asHead, f) && admit(*jobs[i], asHead)) {
                return jobs[i];
            }
        }
        return nullptr;
    }

    std::size_t countRunnable() {
        const Bzip2PipelineFacts f = facts();
        std::size_t n = 0;
        for (std::size_t i = 0; i < jobs.size(); ++i) {
            if (runnable(*jobs[i], i == 0 && isHead(*jobs[i]), f)) {
                ++n;
            }
        }
        return n;
    }

    void schedule() {
        // Blocks one after the other are the reader's own to decode: a hand-over would cost more.
        if (pool == nullptr || cancelled || ended || !speculate) {
            return;
        }
        const std::size_t wanted = countRunnable();
        while (runners < pool->size() && pendingRunners < wanted) {
            ++runners;
            ++pendingRunners;
            pool->post([self = shared_from_this()] { self->workOn(); });
        }
    }

    void workOn() {
        std::unique_lock guard(lock);
        --pendingRunners;
        while (!cancelled && !ended) {
            JobPtr job = pickRunnable();
            if (!job) {
                break;
            }
            runJob(job, guard);
        }
        --runners;
    }

    // Runs a job outside the lock; guard is held on entry and on return.
    void runJob(JobPtr job, std::unique_lock<std::mutex>& guard) {
        Job& j = *job;
        j.claimed = true;
        if (!j.started) {
            j.started = true;
            j.holdsTables = true;
            ++tablesInUse;
            ++work.blocksAttempted;
        }
        ++claimedCount;
        const std::uint64_t open = openBits();
        const bool allIn = final && allTaken();
        const Bzip2BlockJob::Bounds bounds{j.end, j.end ? bitsAvailable() : open, allIn};
        if (!j.end) {
            j.ranWith = bounds.available;
            j.ranFinal = allIn;
        }
        const Bzip2InputBuffer::View view = input.view(j.nextBit / 8);
        guard.unlock();
        Sink sink(*this, j);
        Stage stage = Stage::Failed;
        std::exception_ptr failure;
        try {
            stage = j.decode.run(view, bounds, sink);
        } catch (...) {
            failure = std::current_exception();
        }
        guard.lock();
        j.claimed = false;
        --claimedCount;
        j.stage = stage;
        j.error = j.decode.error();
        j.failure = failure;
        j.nextBit = j.decode.nextBit();
        j.starved = stage == Stage::Body && bounds.end && j.end == bounds.end;
        if (stage == Stage::Done) {
            switch (j.decode.path()) {
            case Bzip2BlockJob::Path::Own: ++work.blocksOwn; break;
            case Bzip2BlockJob::Path::Fallback: ++work.blocksFallback; break;
            case Bzip2BlockJob::Path::Libbz2: ++work.blocksLibbz2; break;
            }
        }
        if (stage == Stage::Done || stage == Stage::Failed) {
            dropTables(j);
        }
        if (j.discarded) {
            j.decode.release();
            dropTables(j);
        }
        trim();
        changed.notify_all();
        schedule();
    }

    void discard(Job& job) {
        job.discarded = true;
        if (!job.claimed) {
            job.decode.release();
            dropTables(job);
        }
        totalReady -= job.readyBytes;
        job.readyBytes = 0;
        while (!job.ready.empty()) {
            chunks.give(std::move(job.ready.front()));
            job.ready.pop_front();
        }
    }

    // A block decoded ahead from a start that proved false: what it cost counts against
    // decoding ahead at all.
    void countFalseStart(const Job& job) {
        if (!job.started) {
            return;
        }
        ++waste.falseStarts;
        ++work.falseStarts;
        waste.wasted += (job.nextBit - job.start) / 8 + job.produced;
        reconsider();
    }

    void reconsider() {
        speculate = bzip2MaySpeculate(waste);
        if (!speculate) {
            work.speculationStopped = true;
        }
    }

    // The head ran out of bits before the magic it was cut at: that magic lies inside its
    // data, and the block goes on to the next candidate.
    void extend(Job& job) {
        const std::uint64_t old = *job.end;
        if (!job.endsStream && jobs.size() > 1 && jobs[1]->start == old) {
            countFalseStart(*jobs[1]);
            discard(*jobs[1]);
            jobs.erase(jobs.begin() + 1);
        }
        boundaries.ruleOut(old);
        job.end.reset();
        job.hasEnd = false;
        job.endsStream = false;
        job.starved = false;
        if (const auto next = boundaries.takenAfter(job.start)) {
            job.end = next->bit;
            job.hasEnd = true;
            job.endsStream = next->kind == MagicKind::End;
        }
        takeReadyCandidates();
    }

    // Acts on the head's state: hands on to the next block, ends the stream, extends the
    // head past a false magic, or raises its failure.
    void settle() {
        if (streamError != 0) {
            throw DecompressionError(bzip2DataErrorText(streamError));
        }
        while (!ended) {
            Job* h = head();
            if (h == nullptr) {
                // Nothing starts at the confirmed position: only the end magic may.
                const auto c = boundaries.takenAt(confirmedBit);
                if (!c || c->kind != MagicKind::End || bitsAvailable() < confirmedBit + END_TRAILER_BITS) {
                    return;
                }
                if (streamBits(confirmedBit + BZIP2_MAGIC_BITS, 32) != combined) {
                    failStream(BZ_DATA_ERROR);
                }
                ended = true;
                endOffset = (confirmedBit + END_TRAILER_BITS + 7) / 8;
                for (auto& job : jobs) {
                    discard(*job);
                }
                jobs.clear();
                boundaries.clear();
                input.dropBefore(input.end());
                changed.notify_all();
                return;
            }
            if (h->claimed || (!h->ready.empty() && (h->streaming || h->stage == Stage::Done))) {
                return;
            }
            switch (h->stage) {
            case Stage::Done:
                if (!h->end) {
                    // The last block before the input ran out: nothing can follow it.
                    jobs.pop_front();
                    return;
                }
                combined = foldBlockCrc(combined, h->storedCrc);
                ++waste.realBlocks;
                waste.useful += (*h->end - h->start) / 8 + h->produced;
                reconsider();
                confirmedBit = *h->end;
                if (reportBoundaries) {
                    boundary = Bzip2Boundary{confirmedBit, level, combined, delivered};
                }
                jobs.pop_front();
                boundaries.dropBefore(confirmedBit);
                // Blocks before the confirmed position that were decoded ahead were false.
                while (!jobs.empty() && jobs.front()->start < confirmedBit) {
                    countFalseStart(*jobs.front());
                    discard(*jobs.front());
                    jobs.pop_front();
                }
                takeReadyCandidates();
                if (Job* next = head()) {
                    noteStreaming(*next);
                }
                trim();
                schedule();
                break;
            case Stage::Failed:
                if (h->failure) {
                    std::rethrow_exception(h->failure);
                }
                failStream(h->error);
            case Stage::Body:
                if (h->end && h->starved) {
                    extend(*h);
                    schedule();
                    break;
                }
                return;
            default:
                return;
            }
        }
    }

    // Bits before the head's next one are done with, unless its own CRC is still to be
    // read; everything from its guessed end on belongs to the blocks after it.
    void trim() {
        std::uint64_t keep = confirmedBit;
        if (const Job* h = head(); h != nullptr && h->crcKnown) {
            keep = std::max(keep, h->end ? std::min(h->nextBit, *h->end) : h->nextBit);
        }
        input.dropBefore(keep / 8);
    }

    std::string_view next(bool wait) {
        std::unique_lock guard(lock);
        chunks.give(std::move(handedOut));
        for (;;) {
            settle();
            if (ended) {
                return {};
            }
            Job* h = head();
            if (h != nullptr && !h->ready.empty() && (h->streaming || h->stage == Stage::Done)) {
                handedOut = std::move(h->ready.front());
                h->ready.pop_front();
                h->readyBytes -= handedOut.size;
                totalReady -= handedOut.size;
                delivered += handedOut.size;
                schedule();
                return {handedOut.bytes.get(), handedOut.size};
            }
            // The reader decodes itself only when no pool thread is free to: more decoding
            // threads than processors would only evict each other's tables from the caches.
            const bool help = wait && (pool == nullptr || !speculate || !pool->hasIdleThread());
            // Without threads the head is decoded as soon as it may be, but not before its end
            // is known unless the caller waits: a whole block goes to our decoder, which is
            // faster than libbz2 on it.
            const bool inlineNow = pool == nullptr && (wait || (h != nullptr && (h->hasEnd || h->started || final)));
            if (h != nullptr && (help || inlineNow) && runnable(*h, true, facts()) && admit(*h, true)) {
                runJob(jobs.front(), guard);
                continue;
            }
            if (h == nullptr || (!h->claimed && !runnable(*h, true, facts())) || !wait) {
                // The head waits for input, or nobody waits for it.
                return {};
            }
            if (JobPtr other = help ? pickRunnable() : nullptr) {
                runJob(other, guard);
                continue;
            }
            changed.wait(guard);
        }
    }
};

Bzip2BlockPipeline::Bzip2BlockPipeline(Bzip2Pool* pool) : Bzip2BlockPipeline(pool, Limits{}) {}

Bzip2BlockPipeline::Bzip2BlockPipeline(Bzip2Pool* pool, Limits limits)
    : Bzip2BlockPipeline(pool, limits, Bzip2ReaderOptions{}) {}

Bzip2BlockPipeline::Bzip2BlockPipeline(Bzip2Pool* pool, Limits limits, const Bzip2ReaderOptions& options)
    : state_(std::make_shared<State>(pool, limits, options)) {}

Bzip2BlockPipeline::~Bzip2BlockPipeline() {
    std::unique_lock guard(state_->lock);
    state_->cancelled = true;
    for (auto& job : state_->jobs) {
        state_->discard(*job);
    }
    state_->changed.wait(guard, [this] { return state_->claimedCount == 0; });
    state_->jobs.clear();
}

bool Bzip2BlockPipeline::wantsInput() const {
    std::lock_guard guard(state_->lock);
    const State& s = *state_;
    // Blocks enough to keep the threads busy are waiting to be opened: more input would
    // only be held.
    const bool blocksWaiting = s.jobs.size() >= s.limits.blocks && s.boundaries.hasReadyUntaken();
    const bool roomForInput = s.budget == nullptr || s.budget->fits(INPUT_SEGMENT) || s.input.held() < MIN_HELD_INPUT;
    return !s.ended && !s.final && !blocksWaiting && roomForInput && s.input.held() <= s.limits.heldInput &&
           s.boundaries.size() <= MAX_CANDIDATES;
}

void Bzip2BlockPipeline::supply(std::string_view bytes) { state_->supply(bytes); }

void Bzip2BlockPipeline::endOfInput() {
    std::lock_guard guard(state_->lock);
    state_->final = true;
    state_->schedule();
    state_->changed.notify_all();
}

std::string_view Bzip2BlockPipeline::next(bool wait) { return state_->next(wait); }

bool Bzip2BlockPipeline::ended() const {
    std::lock_guard guard(state_->lock);
    return state_->ended;
}

int Bzip2BlockPipeline::dataError() const {
    std::lock_guard guard(state_->lock);
    return state_->streamError;
}

std::uint64_t Bzip2BlockPipeline::endOffset() const {
    std::lock_guard guard(state_->lock);
    return state_->endOffset;
}

bool Bzip2BlockPipeline::endUnresolvedBefore(std::uint64_t offset) const {
    std::lock_guard guard(state_->lock);
    if (state_->ended) {
        return false;
    }
    const auto end = state_->boundaries.firstEndFrom(state_->confirmedBit);
    return end && (*end + END_TRAILER_BITS + 7) / 8 <= offset;
}

std::optional<Bzip2Boundary> Bzip2BlockPipeline::lastBoundary() const {
    std::lock_guard guard(state_->lock);
    return state_->boundary;
}

Bzip2BlockPipeline::Work Bzip2BlockPipeline::work() const {
    std::lock_guard guard(state_->lock);
    return state_->work;
}

}  // namespace bmr
