/*
 * Runs many transfers on one worker thread that drives a curl multi handle. Callers only put work
 * into pending_ and cancels_ under the mutex and wake the thread; loop() takes both lists, starts,
 * cancels and finishes transfers, then calls their completions. running_ is used by that thread
 * alone and so needs no lock. Shutdown cancels what is left and joins, and the multi handle is
 * freed after that.
 */
#include "lan/lan_session.h"

#include <curl/curl.h>
#include <pthread.h>

#include <utility>
#include <vector>

namespace tarn::lan {

namespace {
CURLM* multiOf(void* m) { return static_cast<CURLM*>(m); }

LanResult<LanHTTPResult> cancelled() { return unexpected(failure(kCancelled, msg::kCancelledText)); }
} // namespace

LanSession::LanSession() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    CURLM* m = curl_multi_init();
    multi_ = m;
    // Transfers to one host beyond this limit wait inside curl for a free connection.
    if (m) curl_multi_setopt(m, CURLMOPT_MAX_HOST_CONNECTIONS, kConnectionsPerHost);
    // The thread starts last because loop() reads multi_ at once. If curl gave no handle, the
    // thread ends and start() answers with cancelled.
    thread_ = std::thread([this] {
        pthread_setname_np(pthread_self(), "lan.session");
        loop();
    });
}

LanSession::~LanSession() {
    shutdown();
    if (multi_) curl_multi_cleanup(multiOf(multi_));
}

// Returns the task's id, or 0 when the session is stopping or has no multi handle; `done` has then
// already run on the calling thread. For an accepted task `done` runs on the worker, possibly
// before the caller has the id.
std::uint64_t LanSession::start(std::unique_ptr<PinnedTransfer> transfer, Completion done) {
    std::uint64_t id = 0;
    {
        std::lock_guard lock(mutex_);
        if (!stopping_ && multi_) {
            id = nextTask_++;
            pending_.emplace_back(id, Running{std::move(transfer), std::move(done)});
        }
    }
    if (id == 0) {
        done(cancelled());
        return 0;
    }
    wake();
    return id;
}

// Only queues the request. An id that has finished or is unknown is skipped by loop().
void LanSession::cancel(std::uint64_t task) {
    {
        std::lock_guard lock(mutex_);
        cancels_.push_back(task);
    }
    wake();
}

// start() checks the flag under the same mutex, so nothing is queued after it is set. Must not be
// called from a completion on the worker, which would then join itself.
void LanSession::shutdown() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake();
    if (thread_.joinable()) thread_.join();
}

long LanSession::connectionsOpened() const {
    std::lock_guard lock(mutex_);
    return connectionsOpened_;
}

void LanSession::wake() {
    if (multi_) curl_multi_wakeup(multiOf(multi_));
}

void LanSession::loop() {
    CURLM* m = multiOf(multi_);
    if (!m) return;
    for (;;) {
        std::deque<std::pair<std::uint64_t, Running>> added;
        std::deque<std::uint64_t> cancels;
        bool stopping;
        {
            std::lock_guard lock(mutex_);
            added.swap(pending_);
            cancels.swap(cancels_);
            stopping = stopping_;
        }
        // finished[i] and outcomes[i] belong together, so each branch pushes to both.
        std::vector<Running> finished; // completions run after the bookkeeping
        std::vector<LanResult<LanHTTPResult>> outcomes;
        // New tasks are added before cancels are handled, so a task started and cancelled in the
        // same pass is found below.
        for (auto& [id, run] : added) {
            if (stopping) {
                run.transfer->markCancelled();
                outcomes.push_back(cancelled());
                finished.push_back(std::move(run));
                continue;
            }
            auto* easy = static_cast<CURL*>(run.transfer->handle());
            curl_easy_setopt(easy, CURLOPT_PRIVATE, reinterpret_cast<void*>(static_cast<std::uintptr_t>(id)));
            if (curl_multi_add_handle(m, easy) != CURLM_OK) {
                outcomes.push_back(unexpected(failure(kNetwork, "Požadavek se nepodařilo spustit")));
                finished.push_back(std::move(run));
                continue;
            }
            running_.emplace(id, std::move(run));
        }
        if (stopping) {
            // An id may now be in the list twice; the second lookup finds nothing and is skipped.
            for (auto& [id, run] : running_) cancels.push_back(id);
        }
        for (std::uint64_t id : cancels) {
            auto it = running_.find(id);
            if (it == running_.end()) continue;
            curl_multi_remove_handle(m, static_cast<CURL*>(it->second.transfer->handle()));
            it->second.transfer->markCancelled();
            outcomes.push_back(it->second.transfer->finish(CURLE_ABORTED_BY_CALLBACK));
            finished.push_back(std::move(it->second));
            running_.erase(it);
        }

        int stillRunning = 0;
        curl_multi_perform(m, &stillRunning);
        int queued = 0;
        while (CURLMsg* msg = curl_multi_info_read(m, &queued)) {
            if (msg->msg != CURLMSG_DONE) continue;
            void* priv = nullptr;
            curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &priv);
            auto id = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(priv));
            // The result is copied first because curl's message is no longer valid once the handle
            // is removed.
            CURLcode code = msg->data.result;
            long opened = 0;
            curl_easy_getinfo(msg->easy_handle, CURLINFO_NUM_CONNECTS, &opened);
            curl_multi_remove_handle(m, msg->easy_handle);
            auto it = running_.find(id);
            if (it == running_.end()) continue;
            {
                std::lock_guard lock(mutex_);
                // Adds 0 for a transfer that reused a connection: three requests in turn over one
                // connection count 1, 0, 0. Cancelled transfers are not counted.
                connectionsOpened_ += opened;
            }
            outcomes.push_back(it->second.transfer->finish(static_cast<int>(code)));
            finished.push_back(std::move(it->second));
            running_.erase(it);
        }
        // Completions run without the mutex, so they may call start() or cancel().
        for (std::size_t i = 0; i < finished.size(); ++i) {
            // The transfer (and the files it reads) goes after its completion ran.
            finished[i].done(std::move(outcomes[i]));
        }
        if (stopping && running_.empty()) {
            std::lock_guard lock(mutex_);
            if (pending_.empty()) return;
            continue;
        }
        // Waits for socket activity, a wake or at most a second. A wake sent before this call is
        // kept by curl and ends the wait at once, so newly queued work is not left lying.
        curl_multi_poll(m, nullptr, 0, 1000, nullptr);
    }
}

} // namespace tarn::lan
