// A small fixed pool of worker threads on which page events reach the
// program's listeners. Tasks posted with post() run in no guaranteed order
// across threads. Tasks posted with post_ordered() under one key run one at
// a time, in the order they were posted (the events of one sender reach
// the listeners in the order it sent them); different keys still run side
// by side. A task that throws is dropped without taking the worker down.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace velna::shell {

class WorkerPool {
public:
    explicit WorkerPool(std::size_t threads);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    void post(std::function<void()> task);
    void post_ordered(uint64_t key, std::function<void()> task);

private:
    void run();
    void run_strand(uint64_t key);

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    // The waiting tasks of each key that has one queued or running; a key's
    // runner sits in tasks_ (or runs) exactly while its entry exists.
    std::unordered_map<uint64_t, std::deque<std::function<void()>>> strands_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace velna::shell
