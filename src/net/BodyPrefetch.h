#pragma once

#include <curl/curl.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "net/PatcherHttpClient.h"

namespace bmr::net {

// Small bodies fetched ahead of the workers, many at a time, by one thread ("Prefetch")
// driving one multi handle: on a machine with two cores a run of small files would
// otherwise have two requests in flight and wait a round trip for each file. A worker
// that comes to such a file takes its body piece by piece, on its own thread, as if it
// had asked for it then; the decoding, hashing and writing stay on the worker.
//
// A prefetch that fails before the worker has taken a byte is forgotten, prefetching
// ends for the run, and the worker asks for itself: whether a mirror failed is decided
// by the worker's own request, at its file's turn and without a crowd of prefetches
// beside it, as without prefetching. Once pieces have been handed over, a failure is
// that transfer's failure.
class BodyPrefetch {
public:
    // inFlight transfers at once, at most `ahead` bodies held that no worker has taken.
    BodyPrefetch(const PatcherClientOptions& options, CURLSH* share, SharedLine& line, const TrustStore& trust,
                 long keptConnections, unsigned inFlight, unsigned ahead);
    ~BodyPrefetch();
    BodyPrefetch(const BodyPrefetch&) = delete;
    BodyPrefetch& operator=(const BodyPrefetch&) = delete;

    // Queues a GET of url with that size cap (0: none), in the order the workers need them.
    void add(const std::string& url, std::uint64_t maxBytes);
    // Hands the prefetched body of url to onPiece as it arrives. False, having handed over
    // nothing, when url was not prefetched with this cap or its prefetch failed: the
    // caller then asks for itself.
    bool deliver(const std::string& url, const std::function<void(std::string_view)>& onPiece, std::uint64_t maxBytes);
    // The worker is done with url's file: a body it did not take goes.
    void release(const std::string& url);

private:
    struct Entry;
    void drive();
    void startWaiting();
    void finished(CURLMsg* message);
    void abandon(Entry& entry);

    const PatcherClientOptions& options_;
    CURLSH* share_;
    SharedLine& line_;
    const TrustStore& trust_;
    CURLM* multi_;
    long keptConnections_;
    unsigned inFlight_;
    unsigned ahead_;

    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::deque<std::shared_ptr<Entry>> queued_;             // not started yet
    std::multimap<std::string, std::shared_ptr<Entry>> byUrl_;  // started or queued, not released
    std::vector<std::shared_ptr<Entry>> running_;             // driver's transfers
    unsigned held_ = 0;                                       // started and not released
    bool stop_ = false;
    bool disabled_ = false;  // a prefetch failed: the workers ask for themselves

    std::thread driver_;
};

}  // namespace bmr::net
