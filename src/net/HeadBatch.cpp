/*
 * Asks many mirrors for the sizes of files with HEAD requests, all on one driver thread, while
 * other threads collect the results by turn and mirror through take. Each mirror's jobs start in
 * turn order, within a limit that adapts to how the mirror copes. A request that fails while
 * others to that mirror were out is only doubtful and is repeated alone; one that fails alone is
 * final and ends the mirror's later turns. The mirrors' job lists belong to the driver and need no
 * lock, whereas results, pending keys and forgotten names are shared under lock_.
 */
#include "net/HeadBatch.h"

#include <algorithm>
#include <new>

#include "net/Curl.h"
#include "net/PatcherRequest.h"
#include "platform/Process.h"

namespace bmr::net {

// One request under way. Its address serves as curl's private pointer, so it lives on the heap and
// stays put when the list around it moves.
struct HeadBatch::Active {
    Job job;
    std::unique_ptr<CurlHandle> handle;
    std::unique_ptr<PatcherRequest> request;
    // True once another request to the same mirror was out at the same time, even if that one has
    // ended since.
    bool overlapped = false;
};

struct HeadBatch::Mirror {
    std::deque<Job> waiting;  // in turn order
    std::vector<std::unique_ptr<Active>> active;
    std::vector<std::pair<Job, Failure>> doubtful;  // failures that had company
    // Starts at perMirror_ and is only ever lowered, by settle.
    unsigned limit = 1;
    // Connections are opened as replies come: two at first, two more with each reply that
    // waited on the network. A start with many mirrors does not make a hundred TLS
    // handshakes at once on one thread, the ones opened later resume a session, and a
    // mirror that answers at once (a near one) is asked over its first two connections.
    unsigned allowance = 2;
    // Asked again one at a time after a doubtful round; the limit holds once they are done.
    std::size_t probes = 0;
    // Whether the mirror has replied at all since the start; it tells a crowded mirror from one
    // that is down.
    bool answered = false;
    // Replies since the first doubtful failure of the current round, from which settle derives the
    // new limit.
    unsigned answeredThisRound = 0;
};

// Sorts the jobs by mirror and turn before the driver starts. All keys are pending by then, so an
// early take waits instead of finding nothing.
HeadBatch::HeadBatch(const PatcherClientOptions& options, CURLSH* share, SharedLine& line, const TrustStore& trust,
                     std::vector<Job> jobs, unsigned perMirror)
    : options_(options), share_(share), line_(line), trust_(trust), multi_(curl_multi_init()), perMirror_(std::max(perMirror, 1U)) {
    if (multi_ == nullptr) {
        throw std::bad_alloc();
    }
    for (auto& job : jobs) {
        auto& mirror = mirrors_[job.mirror];
        if (!mirror) {
            mirror = std::make_unique<Mirror>();
            mirror->limit = perMirror_;
        }
        // Comes before the push, which moves the job's strings away.
        pending_.emplace(job.turn, job.mirror);
        mirror->waiting.push_back(std::move(job));
    }
    for (auto& [name, mirror] : mirrors_) {
        mirror->allowance = std::min(2U, perMirror_);
        std::stable_sort(mirror->waiting.begin(), mirror->waiting.end(),
                         [](const Job& a, const Job& b) { return a.turn < b.turn; });
    }
    // Every mirror keeps its connections alive between requests.
    keptConnections_ = static_cast<long>(mirrors_.size() * perMirror_ + 4);
    curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, keptConnections_);
    driver_ = std::thread([this] {
        platform::setCurrentThreadName("HEAD-Requests");
        drive();
    });
}

HeadBatch::~HeadBatch() {
    {
        std::lock_guard guard(lock_);
        stop_ = true;
    }
    // Both signals are needed: an idle driver waits on changed_, a busy one may sit in
    // curl_multi_poll.
    changed_.notify_all();
    curl_multi_wakeup(multi_);
    driver_.join();
    for (auto& [name, mirror] : mirrors_) {
        for (auto& active : mirror->active) {
            curl_multi_remove_handle(multi_, active->handle->get());
        }
        mirror->active.clear();
    }
    curl_multi_cleanup(multi_);
}

// Blocks while the key is pending. nullopt means the job was dropped, was never in the batch, or
// its outcome was already taken, since an outcome is handed out once.
std::optional<HeadBatch::Outcome> HeadBatch::take(std::size_t turn, const std::string& mirror) {
    const Key key(turn, mirror);
    std::unique_lock guard(lock_);
    changed_.wait(guard, [&] { return outcomes_.count(key) != 0 || pending_.count(key) == 0; });
    const auto it = outcomes_.find(key);
    if (it == outcomes_.end()) {
        return std::nullopt;
    }
    Outcome outcome = std::move(it->second);
    outcomes_.erase(it);
    return outcome;
}

// Only leaves the name for the driver, which alone may change the job lists. Threads waiting for
// this mirror wake when its jobs are withdrawn in the driver's next round.
void HeadBatch::forget(const std::string& mirror) {
    {
        std::lock_guard guard(lock_);
        forgotten_.push_back(mirror);
    }
    curl_multi_wakeup(multi_);
}

// perMirror_ until settle has measured the mirror.
unsigned HeadBatch::bearable(const std::string& mirror) const {
    std::lock_guard guard(lock_);
    const auto it = crowded_.find(mirror);
    return it == crowded_.end() ? perMirror_ : it->second;
}

long HeadBatch::connectionsOpened() const {
    std::lock_guard guard(lock_);
    return connections_;
}

void HeadBatch::drive() {
    for (;;) {
        {
            std::lock_guard guard(lock_);
            if (stop_) {
                return;
            }
        }
        // Done before startWaiting, so that nothing more is sent to a forgotten mirror.
        applyForgotten();
        startWaiting();
        int running = 0;
        curl_multi_perform(multi_, &running);
        int left = 0;
        bool progressed = false;
        while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
            if (message->msg == CURLMSG_DONE) {
                finished(message);
                progressed = true;
            }
        }
        // Doubtful jobs need no look here: they exist only while the mirror still has active
        // requests, as finished settles them when the last one ends.
        const bool idle = std::all_of(mirrors_.begin(), mirrors_.end(), [](const auto& entry) {
            return entry.second->active.empty() && entry.second->waiting.empty();
        });
        std::unique_lock guard(lock_);
        if (idle) {
            // Everything is answered: wait only for the end (or a late forget, which has
            // nothing left to drop).
            changed_.wait(guard, [this] { return stop_; });
            return;
        }
        guard.unlock();
        if (!progressed) {
            // Freed places are filled at once; otherwise wait for a socket, a timer or forget.
            curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
        }
    }
}

void HeadBatch::startWaiting() {
    for (auto& [name, mirror] : mirrors_) {
        // With a limit of 6 and an allowance of 4, four requests may be out; while probes remain,
        // just one.
        const unsigned limit = mirror->probes > 0 ? 1U : std::min(mirror->limit, mirror->allowance);
        // A doubtful failure holds back new starts, so the active requests run out and settle can
        // judge the round.
        while (!mirror->waiting.empty() && mirror->doubtful.empty() && mirror->active.size() < limit) {
            auto active = std::make_unique<Active>();
            active->job = std::move(mirror->waiting.front());
            mirror->waiting.pop_front();
            if (!spareHandles_.empty()) {
                active->handle = std::move(spareHandles_.back());
                spareHandles_.pop_back();
            } else {
                active->handle = std::make_unique<CurlHandle>();
            }
            active->request = std::make_unique<PatcherRequest>(options_, share_, *active->handle, active->job.url,
                                                               keptConnections_, line_, trust_);
            // Without a body, curl sends HEAD instead of GET.
            active->request->handle().set(CURLOPT_NOBODY, 1L);
            active->request->handle().set(CURLOPT_PRIVATE, static_cast<void*>(active.get()));
            active->request->begin({}, 0);
            // Company counts for both sides: when B starts while A is out, a later failure of
            // either is doubtful.
            if (!mirror->active.empty()) {
                active->overlapped = true;
                for (auto& other : mirror->active) {
                    other->overlapped = true;
                }
            }
            curl_multi_add_handle(multi_, active->handle->get());
            mirror->active.push_back(std::move(active));
        }
    }
}

// Takes the request out of the active list first, then sorts its result: a reply is published, a
// failure without company is final, and one with company waits in doubtful for the end of the
// round.
void HeadBatch::finished(CURLMsg* message) {
    void* privateData = nullptr;
    curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &privateData);
    long connects = 0;
    curl_easy_getinfo(message->easy_handle, CURLINFO_NUM_CONNECTS, &connects);
    const CURLcode code = message->data.result;
    curl_multi_remove_handle(multi_, message->easy_handle);
    auto* done = static_cast<Active*>(privateData);
    Mirror& mirror = *mirrors_.at(done->job.mirror);
    const auto it = std::find_if(mirror.active.begin(), mirror.active.end(),
                                 [done](const auto& a) { return a.get() == done; });
    std::unique_ptr<Active> active = std::move(*it);
    mirror.active.erase(it);
    {
        std::lock_guard guard(lock_);
        // curl counts the new connections of this transfer, 0 when it reused one.
        connections_ += connects;
    }
    // From the request's last byte sent to the reply's first: the round trip and the server.
    curl_off_t sent = 0;
    curl_off_t answered = 0;
    curl_easy_getinfo(message->easy_handle, CURLINFO_PRETRANSFER_TIME_T, &sent);
    curl_easy_getinfo(message->easy_handle, CURLINFO_STARTTRANSFER_TIME_T, &answered);
    // The times are in microseconds, so a reply counts as waited for from 5 ms on.
    const bool waited = answered - sent >= 5000;
    Outcome outcome;
    try {
        active->request->end(code);
        outcome.contentLength = active->request->contentLength();
    } catch (const CurlError& e) {
        outcome.failure = Failure{e.code(), e.what()};
    }
    active->request.reset();
    spareHandles_.push_back(std::move(active->handle));
    // While probes remain, nothing else is sent to this mirror, so the finished request was one of
    // them.
    if (mirror.probes > 0) {
        --mirror.probes;
    }
    if (!outcome.failure) {
        mirror.answered = true;
        ++mirror.answeredThisRound;
        if (waited) {
            // With perMirror_ at 5 the allowance goes from 2 to 4 and then to 5.
            mirror.allowance = std::min(mirror.allowance + 2, perMirror_);
        }
        publish(active->job, std::move(outcome));
    } else if (!active->overlapped) {
        failFinally(mirror, active->job, *outcome.failure);
    } else {
        if (mirror.doubtful.empty()) {
            // From here on, what still answers tells how many connections the mirror bears.
            mirror.answeredThisRound = 0;
        }
        mirror.doubtful.emplace_back(active->job, *outcome.failure);
    }
    // Judged only when no request is out any more; until then each further reply raises the count.
    if (!mirror.doubtful.empty() && mirror.active.empty()) {
        settle(mirror);
    }
}

// Ends a round with doubtful failures. Say six requests were out, one fails, four then answer and
// one more fails: the limit drops to 4 and the two failed jobs are asked again one by one.
void HeadBatch::settle(Mirror& mirror) {
    std::sort(mirror.doubtful.begin(), mirror.doubtful.end(),
              [](const auto& a, const auto& b) { return a.first.turn < b.first.turn; });
    auto doubtful = std::move(mirror.doubtful);
    mirror.doubtful.clear();
    if (!mirror.answered) {
        // Nothing came back at all: the mirror is down, not crowded.
        failFinally(mirror, doubtful.front().first, doubtful.front().second);
        return;
    }
    // Never below 1, even when nothing answered after the first failure, so the mirror can still
    // be probed.
    mirror.limit = std::max(1U, std::min(mirror.limit, mirror.answeredThisRound));
    {
        std::lock_guard guard(lock_);
        // Recorded for bearable, and before the loop below moves the jobs away.
        crowded_[doubtful.front().first.mirror] = mirror.limit;
    }
    mirror.probes = doubtful.size();
    // Pushed in reverse to keep turn order: doubtful 3 and 5 before waiting 7 and 8 give 3, 5, 7,
    // 8.
    for (auto it = doubtful.rbegin(); it != doubtful.rend(); ++it) {
        mirror.waiting.push_front(std::move(it->first));
    }
}

// If the probe for turn 3 fails while 5, 7 and 8 wait, take returns the failure for 3 and nullopt
// for the others.
void HeadBatch::failFinally(Mirror& mirror, const Job& job, Failure failure) {
    const std::size_t turn = job.turn;
    publish(job, Outcome{std::nullopt, std::move(failure)});
    dropFrom(mirror, turn, false);
}

// Goes through the mirror's waiting, active and doubtful jobs. Earlier turns stay, and the turn
// itself goes only with includeTurn.
void HeadBatch::dropFrom(Mirror& mirror, std::size_t afterTurn, bool includeTurn) {
    const auto dropped = [&](const Job& job) { return job.turn > afterTurn || (includeTurn && job.turn == afterTurn); };
    for (auto it = mirror.waiting.begin(); it != mirror.waiting.end();) {
        if (dropped(*it)) {
            withdraw(*it);
            it = mirror.waiting.erase(it);
        } else {
            ++it;
        }
    }
    for (auto it = mirror.active.begin(); it != mirror.active.end();) {
        if (dropped((*it)->job)) {
            // Once removed, curl reports nothing more for this handle, so finished never meets a
            // pointer to the erased request.
            curl_multi_remove_handle(multi_, (*it)->handle->get());
            withdraw((*it)->job);
            (*it)->request.reset();
            spareHandles_.push_back(std::move((*it)->handle));
            it = mirror.active.erase(it);
        } else {
            ++it;
        }
    }
    for (auto it = mirror.doubtful.begin(); it != mirror.doubtful.end();) {
        if (dropped(it->first)) {
            withdraw(it->first);
            it = mirror.doubtful.erase(it);
        } else {
            ++it;
        }
    }
    // With three probes due but one job left, one probe remains; a higher count would hold later
    // requests to one at a time for too long.
    mirror.probes = std::min(mirror.probes, mirror.waiting.size());
}

// The key leaves pending_ and the outcome appears under one lock, so take cannot see a gap between
// them and return nullopt.
void HeadBatch::publish(const Job& job, Outcome outcome) {
    {
        std::lock_guard guard(lock_);
        const Key key(job.turn, job.mirror);
        pending_.erase(key);
        outcomes_[key] = std::move(outcome);
    }
    changed_.notify_all();
}

// Removing the key without an outcome is what makes take return nullopt.
void HeadBatch::withdraw(const Job& job) {
    {
        std::lock_guard guard(lock_);
        pending_.erase(Key(job.turn, job.mirror));
    }
    changed_.notify_all();
}

void HeadBatch::applyForgotten() {
    std::vector<std::string> names;
    {
        std::lock_guard guard(lock_);
        // The names are taken out under the lock and worked off without it, because withdraw takes
        // lock_ itself.
        names.swap(forgotten_);
    }
    for (const auto& name : names) {
        const auto it = mirrors_.find(name);
        if (it != mirrors_.end()) {
            // From turn 0 with that turn included, this drops all jobs the mirror still has
            // listed.
            dropFrom(*it->second, 0, true);
        }
    }
}

}  // namespace bmr::net
