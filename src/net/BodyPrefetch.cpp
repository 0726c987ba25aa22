/*
 * Runs GET transfers on a driver thread and passes their bodies to worker threads through a queue
 * of pieces in each entry. An entry waits in queued_, moves to running_ when its transfer starts,
 * and stays findable in byUrl_ until release. Only the driver touches the multi handle's transfers
 * while it runs; workers mark entries under lock_ and call curl_multi_wakeup so that it acts on
 * the marks. In the other direction the driver notifies changed_, on which deliver waits. The
 * caller is expected to pair each add with a release, since that frees the entry's place.
 */
#include "net/BodyPrefetch.h"

#include <algorithm>
#include <new>
#include <optional>
#include <utility>

#include "net/Curl.h"
#include "net/PatcherRequest.h"
#include "platform/Process.h"

namespace bmr::net {

// Shared by the lists and by the call working on it, so release can drop it from byUrl_ while its
// transfer still runs.
struct BodyPrefetch::Entry {
    std::string url;
    // Part of the match in deliver: a body fetched under another cap is not handed out.
    std::uint64_t maxBytes = 0;
    // Guarded by the prefetch's lock.
    std::deque<std::string> pieces;
    bool started = false;
    // Set together with failure under one lock, so a worker that sees it also sees how the
    // transfer ended.
    bool done = false;
    bool taken = false;      // a worker is reading it
    bool abandoned = false;  // nobody will read the rest
    // A failure, as code and text: each thread makes its own error of them.
    std::optional<std::pair<CURLcode, std::string>> failure;
    // Driver thread only.
    std::unique_ptr<CurlHandle> handle;
    // Declared after handle and therefore destroyed before it, because the request works on that
    // handle.
    std::unique_ptr<PatcherRequest> request;
};

// Both limits are raised where needed: 0 in flight becomes 1, and 8 in flight with 3 ahead becomes
// 8 and 8. The references and the share are kept, not copied, so they must outlive this object.
BodyPrefetch::BodyPrefetch(const PatcherClientOptions& options, CURLSH* share, SharedLine& line,
                           const TrustStore& trust, long keptConnections, unsigned inFlight, unsigned ahead)
    : options_(options),
      share_(share),
      line_(line),
      trust_(trust),
      multi_(curl_multi_init()),
      keptConnections_(keptConnections),
      inFlight_(std::max(inFlight, 1U)),
      ahead_(std::max(ahead, inFlight_)) {
    if (multi_ == nullptr) {
        throw std::bad_alloc();
    }
    // With 16 in flight and 10 kept connections the cache holds 20, so running transfers do not
    // push each other's connections out.
    curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, std::max(keptConnections_, static_cast<long>(inFlight_) + 4));
    // Started last, when the multi handle and all members the thread reads are ready.
    driver_ = std::thread([this] {
        platform::setCurrentThreadName("Prefetch");
        drive();
    });
}

BodyPrefetch::~BodyPrefetch() {
    {
        std::lock_guard guard(lock_);
        stop_ = true;
    }
    // Without this the join could wait out a poll of up to a second.
    curl_multi_wakeup(multi_);
    driver_.join();
    // The driver has ended, so running_ needs no lock. Handles leave the multi handle before it is
    // cleaned up.
    for (auto& entry : running_) {
        curl_multi_remove_handle(multi_, entry->handle->get());
        entry->request.reset();
    }
    running_.clear();
    curl_multi_cleanup(multi_);
}

void BodyPrefetch::add(const std::string& url, std::uint64_t maxBytes) {
    auto entry = std::make_shared<Entry>();
    entry->url = url;
    entry->maxBytes = maxBytes;
    {
        std::lock_guard guard(lock_);
        queued_.push_back(entry);
        byUrl_.emplace(url, entry);
    }
    curl_multi_wakeup(multi_);
}

// Picks an entry no other worker has taken, then alternates between waiting under the lock and
// handing over pieces without it. Pieces are looked at before the end of the transfer: if three
// are queued when done is set, all three go out before the result counts.
bool BodyPrefetch::deliver(const std::string& url, const std::function<void(std::string_view)>& onPiece,
                           std::uint64_t maxBytes) {
    std::unique_lock guard(lock_);
    std::shared_ptr<Entry> entry;
    for (auto [it, end] = byUrl_.equal_range(url); it != end; ++it) {
        if (!it->second->taken && !it->second->abandoned && it->second->maxBytes == maxBytes) {
            entry = it->second;
            break;
        }
    }
    if (!entry) {
        return false;
    }
    if (!entry->started) {
        // Not on its way yet: the worker is quicker asking itself than waiting its turn.
        abandon(*entry);
        return false;
    }
    // Keeps a second worker off this body, and spares it when another entry's failure abandons
    // those not taken.
    entry->taken = true;
    bool handedOver = false;
    for (;;) {
        changed_.wait(guard, [&] { return !entry->pieces.empty() || entry->done; });
        if (!entry->pieces.empty()) {
            std::string piece = std::move(entry->pieces.front());
            entry->pieces.pop_front();
            // onPiece runs unlocked, so the driver can queue more pieces and other workers can go
            // on meanwhile.
            guard.unlock();
            handedOver = true;
            try {
                onPiece(piece);
            } catch (...) {
                guard.lock();
                // Nobody will read the rest, so the driver is told to stop the transfer before the
                // error goes on to the caller.
                abandon(*entry);
                guard.unlock();
                curl_multi_wakeup(multi_);
                throw;
            }
            guard.lock();
            continue;
        }
        if (entry->failure) {
            if (!handedOver) {
                // As if never prefetched: the worker's own request decides. A mirror that
                // refuses a crowd, or fails, must meet it as it would without prefetching,
                // so no more bodies are fetched ahead and the others not taken are dropped
                // before the worker asks.
                entry->abandoned = true;
                disabled_ = true;
                for (const auto& [other, e] : byUrl_) {
                    if (!e->taken) {
                        abandon(*e);
                    }
                }
                guard.unlock();
                curl_multi_wakeup(multi_);
                guard.lock();
                // Abandoned transfers leave running_ on the driver's thread, which then notifies
                // changed_. Bodies already taken by other workers are not waited for.
                changed_.wait(guard, [&] {
                    return std::none_of(running_.begin(), running_.end(), [](const auto& e) { return e->abandoned; });
                });
                return false;
            }
            throw CurlError(entry->failure->first, entry->failure->second);
        }
        return true;
    }
}

// Call it once deliver for this url has returned: an abandoned transfer may be removed without
// done being set, which a waiting deliver relies on. Entries with this url all go, whatever their
// cap.
void BodyPrefetch::release(const std::string& url) {
    {
        std::lock_guard guard(lock_);
        auto [it, end] = byUrl_.equal_range(url);
        while (it != end) {
            // A place is held from the start of a body until its file is released.
            if (it->second->started) {
                --held_;
            }
            abandon(*it->second);
            it = byUrl_.erase(it);
        }
    }
    curl_multi_wakeup(multi_);
}

// Under the lock.
void BodyPrefetch::abandon(Entry& entry) {
    // Only a mark: the driver later takes the entry out of queued_ or running_.
    entry.abandoned = true;
    entry.pieces.clear();
}

// Each round sweeps abandoned transfers first, so startWaiting can use their places at once. It
// polls only when nothing finished; otherwise the next round refills the free places straight
// away.
void BodyPrefetch::drive() {
    for (;;) {
        bool progressed = false;
        bool removed = false;
        {
            std::lock_guard guard(lock_);
            if (stop_) {
                return;
            }
            // Abandoned transfers stop; their places go to the next bodies.
            for (auto it = running_.begin(); it != running_.end();) {
                if ((*it)->abandoned) {
                    curl_multi_remove_handle(multi_, (*it)->handle->get());
                    (*it)->request.reset();
                    it = running_.erase(it);
                    removed = true;
                } else {
                    ++it;
                }
            }
        }
        if (removed) {
            // A deliver whose prefetch failed may be waiting for these transfers to be gone.
            changed_.notify_all();
        }
        startWaiting();
        int running = 0;
        curl_multi_perform(multi_, &running);
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
            if (message->msg == CURLMSG_DONE) {
                finished(message);
                progressed = true;
            }
        }
        if (!progressed) {
            curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
        }
    }
}

void BodyPrefetch::startWaiting() {
    for (;;) {
        std::shared_ptr<Entry> entry;
        {
            std::lock_guard guard(lock_);
            while (!queued_.empty() && queued_.front()->abandoned) {
                queued_.pop_front();
            }
            // With 4 in flight and 10 ahead, a fifth transfer waits for one to end, and an
            // eleventh body waits for a release even when nothing is running.
            if (disabled_ || queued_.empty() || running_.size() >= inFlight_ || held_ >= ahead_) {
                return;
            }
            entry = queued_.front();
            queued_.pop_front();
            entry->started = true;
            ++held_;
            running_.push_back(entry);
        }
        entry->handle = std::make_unique<CurlHandle>();
        entry->request =
            std::make_unique<PatcherRequest>(options_, share_, *entry->handle, entry->url, keptConnections_, line_,
                                                          trust_);
        entry->request->handle().set(CURLOPT_HTTPGET, 1L);
        entry->request->handle().set(CURLOPT_PRIVATE, static_cast<void*>(entry.get()));
        // A plain pointer is enough: running_, and later finished, hold the entry while its
        // request can still call back.
        Entry* raw = entry.get();
        entry->request->begin(
            [this, raw](std::string_view piece) {
                {
                    std::lock_guard guard(lock_);
                    // Data can still arrive between the mark and the driver's sweep; it must not
                    // pile up again.
                    if (raw->abandoned) {
                        return;
                    }
                    // Copied, because the worker reads it later on another thread.
                    raw->pieces.emplace_back(piece);
                }
                changed_.notify_all();
            },
            entry->maxBytes);
        curl_multi_add_handle(multi_, entry->handle->get());
    }
}

void BodyPrefetch::finished(CURLMsg* message) {
    void* privateData = nullptr;
    curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &privateData);
    // Read before the handle is removed, as curl's message does not survive that.
    const CURLcode code = message->data.result;
    curl_multi_remove_handle(multi_, message->easy_handle);
    std::shared_ptr<Entry> entry;
    {
        std::lock_guard guard(lock_);
        // Always found: while the driver lives, no other thread adds to or erases from running_.
        const auto it = std::find_if(running_.begin(), running_.end(),
                                     [privateData](const auto& e) { return e.get() == privateData; });
        entry = *it;
        running_.erase(it);
    }
    std::optional<std::pair<CURLcode, std::string>> failure;
    try {
        entry->request->end(code);
    } catch (const CurlError& e) {
        failure.emplace(e.code(), e.what());
    } catch (const std::exception& e) {
        // An error that did not come from curl gets a receive error's code, so deliver can report
        // both kinds as CurlError.
        failure.emplace(CURLE_RECV_ERROR, e.what());
    }
    entry->request.reset();
    entry->handle.reset();
    {
        std::lock_guard guard(lock_);
        entry->done = true;
        entry->failure = failure;
    }
    changed_.notify_all();
}

}  // namespace bmr::net
