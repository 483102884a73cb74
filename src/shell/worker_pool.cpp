#include "shell/worker_pool.h"

namespace velna::shell {

namespace {
// How many tasks of one key a worker runs before it lets the other keys'
// tasks queued behind go first.
constexpr int STRAND_BATCH = 32;

void run_guarded(std::function<void()>& task) {
    try {
        task();
    } catch (...) {
        // A listener's failure is its own; the pool keeps serving.
    }
}
}  // namespace

WorkerPool::WorkerPool(std::size_t threads) {
    if (threads == 0) threads = 1;
    threads_.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { run(); });
}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& t : threads_) t.join();
}

void WorkerPool::post(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    wake_.notify_one();
}

void WorkerPool::post_ordered(uint64_t key, std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        auto [strand, fresh] = strands_.try_emplace(key);
        strand->second.push_back(std::move(task));
        // A key already queued or running picks the task up itself.
        if (!fresh) return;
        tasks_.push_back([this, key] { run_strand(key); });
    }
    wake_.notify_one();
}

void WorkerPool::run_strand(uint64_t key) {
    for (int done = 0;; ++done) {
        std::function<void()> task;
        {
            std::lock_guard lock(mutex_);
            auto strand = strands_.find(key);
            if (strand->second.empty()) {
                strands_.erase(strand);
                return;
            }
            if (done == STRAND_BATCH) {
                // Still this key's only runner: it goes to the back.
                tasks_.push_back([this, key] { run_strand(key); });
                wake_.notify_one();
                return;
            }
            task = std::move(strand->second.front());
            strand->second.pop_front();
        }
        run_guarded(task);
    }
}

void WorkerPool::run() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
            if (tasks_.empty()) return;
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        run_guarded(task);
    }
}

}  // namespace velna::shell
