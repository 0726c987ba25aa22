#pragma once

#include <curl/curl.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "net/PatcherHttpClient.h"

namespace bmr::net {

struct HeadJob {
    std::size_t turn;  // the file's place in the manifest
    std::string mirror;
    std::string url;
};

// The HEAD requests of a run's construction, sent ahead and many at a time by one thread
// ("HEAD-Requests") over kept-alive connections (two per mirror at first, two more with
// each reply that waited on the network, up to the bound), so that the caller can go through its
// files one after another at the speed of its own work instead of one round trip each.
//
// Whether a mirror answers must read as if asked one request at a time: a server that
// refuses or breaks connections beyond a few at once must not look dead. So a failure
// counts only when no other request to that mirror overlapped it. A failure that had
// company waits until the mirror's other requests have ended; then, when the mirror has
// answered nothing at all, the lowest turn's failure counts (a mirror that does not
// answer costs its connect time once); otherwise the failed requests are asked again
// one at a time, and the mirror keeps at most as many connections as carried replies
// in that round. After a failure that counts, the mirror's later turns are not asked.
class HeadBatch {
public:
    using Job = HeadJob;
    // A failure travels as its code and text, and the caller's thread makes its own
    // error of them: no exception object is shared between threads.
    struct Failure {
        CURLcode code = CURLE_OK;
        std::string text;
    };
    struct Outcome {
        std::optional<std::string> contentLength;
        std::optional<Failure> failure;  // when the request failed
    };

    // perMirror bounds the connections to each mirror at once.
    HeadBatch(const PatcherClientOptions& options, CURLSH* share, SharedLine& line, const TrustStore& trust,
              std::vector<Job> jobs, unsigned perMirror);
    ~HeadBatch();
    HeadBatch(const HeadBatch&) = delete;
    HeadBatch& operator=(const HeadBatch&) = delete;

    // Waits for the reply of that turn's request to the mirror. Absent when it was never
    // part of the batch or was dropped (the mirror failed or was forgotten before it):
    // the caller then asks itself.
    std::optional<Outcome> take(std::size_t turn, const std::string& mirror);
    // The caller will ask this mirror nothing more: its requests not yet answered go.
    void forget(const std::string& mirror);

    // How many requests at once the mirror bore: the bound, unless it refused a crowd.
    unsigned bearable(const std::string& mirror) const;

    // Connections opened so far (for tests of their reuse).
    long connectionsOpened() const;

private:
    struct Active;
    struct Mirror;
    using Key = std::pair<std::size_t, std::string>;

    void drive();
    void startWaiting();
    void finished(CURLMsg* message);
    void settle(Mirror& mirror);
    void failFinally(Mirror& mirror, const Job& job, Failure failure);
    void dropFrom(Mirror& mirror, std::size_t afterTurn, bool includeTurn);
    void publish(const Job& job, Outcome outcome);
    void withdraw(const Job& job);
    void applyForgotten();

    const PatcherClientOptions& options_;
    CURLSH* share_;
    SharedLine& line_;
    const TrustStore& trust_;
    CURLM* multi_;
    unsigned perMirror_;
    long keptConnections_ = 5;

    // Driver thread only.
    std::map<std::string, std::unique_ptr<Mirror>> mirrors_;
    std::vector<std::unique_ptr<CurlHandle>> spareHandles_;

    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::set<Key> pending_;  // asked for and not yet answered or dropped
    std::map<Key, Outcome> outcomes_;
    std::vector<std::string> forgotten_;
    bool stop_ = false;
    long connections_ = 0;
    std::map<std::string, unsigned> crowded_;  // mirror -> what it bore, once it refused a crowd

    std::thread driver_;
};

}  // namespace bmr::net
