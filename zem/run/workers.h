// A fixed set of threads for the blocks of one framed call.
//
// A framed file may hold any number of frames, most of them tiny when its writer
// (or an attacker) chose so. Starting a thread per frame made a file of 100,000
// small frames take several times longer with more threads than with one; here
// at most `count` threads are started, the first time work finds none idle, and
// they take jobs in the order given until the set is destroyed. Jobs not yet
// started when it is destroyed are dropped (their futures report a broken
// promise, which nobody reads: the caller is leaving), and the destructor waits
// for the running ones, so no job outlives what it refers to.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

namespace zem::framed {

class Workers {
  public:
    explicit Workers(unsigned count) : count_(count < 1 ? 1 : count) {}
    ~Workers() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
            queue_.clear();
        }
        ready_.notify_all();
        for (std::thread& t : threads_) t.join();
    }
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;

    // Queues `job` and returns the future of its result. Throws what starting a
    // thread throws (std::system_error), like std::async.
    template <class Job> std::future<std::invoke_result_t<Job>> submit(Job job) {
        using Result = std::invoke_result_t<Job>;
        auto task = std::make_shared<std::packaged_task<Result()>>(std::move(job));
        std::future<Result> result = task->get_future();
        bool startOne = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            queue_.emplace_back([task] { (*task)(); });
            startOne = idle_ < queue_.size() && threads_.size() < count_;
        }
        if (startOne) threads_.emplace_back([this] { work(); });
        ready_.notify_one();
        return result;
    }

  private:
    void work() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            ++idle_;
            ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            --idle_;
            if (stopping_) return;
            std::function<void()> job = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            job();
            lock.lock();
        }
    }

    const unsigned count_;             // threads at most
    std::vector<std::thread> threads_; // started so far; touched by the submitting thread only
    std::mutex mutex_;                 // guards the three below
    std::condition_variable ready_;    // a job was queued, or the set is stopping
    std::deque<std::function<void()>> queue_; // jobs not yet taken
    std::size_t idle_ = 0;                    // threads waiting for a job
    bool stopping_ = false;
};

} // namespace zem::framed
