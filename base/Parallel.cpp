#include "base/Parallel.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "base/StopSignals.h"

namespace nert {

namespace {

std::atomic<int> threadSetting{0};

// Set on a thread that must not hand work to the pool: a thread of its own
// beside the pool's user, or a thread already inside a job.
thread_local bool workAlone = false;

// Work (in multiply-adds) that a helper thread must get to be worth waking,
// which can take a good part of a millisecond.
constexpr long long kWorkPerThread = 1000000;

// Helper threads that stay for the whole run: starting threads costs far
// more than waking them, and every level of every predictor and every
// database search runs in parallel. The pool is never destroyed; its idle threads end with the
// process. A job is split into chunks that the caller and the helpers take
// in turn; the caller alone finishes any chunk nobody took, so a job always
// completes, even with no helper at all.
class WorkerPool {
  public:
    static WorkerPool& instance() {
        static WorkerPool* pool = new WorkerPool;
        return *pool;
    }

    void run(int chunks, int helpers, const std::function<void(int)>& task) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            while (static_cast<int>(workers.size()) < helpers) {
                try {
                    // Room first: a thread made and then not kept would end the process.
                    workers.reserve(workers.size() + 1);
                    workers.push_back(startHelperThread([this] { serve(); }));
                } catch (...) {
                    break;  // no more threads to be had: fewer helpers
                }
            }
            job = &task;
            jobChunks = chunks;
            jobHelpers = helpers;
            next.store(0);
            done = 0;
            ++generation;
        }
        wake.notify_all();
        work(task, chunks);
        std::unique_lock<std::mutex> lock(mutex);
        finished.wait(lock, [&] { return done == jobChunks && active == 0; });
        job = nullptr;
    }

  private:
    std::mutex mutex;
    std::condition_variable wake, finished;
    std::vector<std::thread> workers;
    const std::function<void(int)>* job = nullptr;
    int jobChunks = 0;
    int jobHelpers = 0;
    int active = 0;  // helpers inside the current job
    int done = 0;    // chunks finished
    unsigned generation = 0;
    std::atomic<int> next{0};

    void work(const std::function<void(int)>& task, int chunks) {
        const bool alone = workAlone;
        workAlone = true;  // work started inside a job runs on its own thread
        for (int chunk = next.fetch_add(1); chunk < chunks; chunk = next.fetch_add(1)) {
            task(chunk);
            std::lock_guard<std::mutex> lock(mutex);
            if (++done == jobChunks) finished.notify_all();
        }
        workAlone = alone;
    }

    void serve() {
        unsigned seen = 0;
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            wake.wait(lock, [&] { return generation != seen; });
            seen = generation;
            if (job == nullptr || active >= jobHelpers) continue;
            const std::function<void(int)>& task = *job;
            const int chunks = jobChunks;
            ++active;
            lock.unlock();
            work(task, chunks);
            lock.lock();
            --active;
            if (active == 0) finished.notify_all();
        }
    }
};

}  // namespace

// Blocked in the creator, so that no stop signal reaches the thread while it
// starts: one that did found it half made, which under ThreadSanitizer
// crashed the run.
std::thread startHelperThread(std::function<void()> body) {
    const StopSignalsHeld held;
    return std::thread(std::move(body));
}

WorkAlone::WorkAlone() : previous(workAlone) {
    workAlone = true;
}
WorkAlone::~WorkAlone() {
    workAlone = previous;
}

void setThreads(int count) {
    threadSetting.store(count < 0 ? 0 : count);
}
int threads() {
    return threadSetting.load();
}

void parallelFor(int count, long long workPerItem, const std::function<void(int, int)>& body) {
    if (count <= 0) return;
    int wanted = threadSetting.load();
    if (wanted <= 0) {
        unsigned hardware = std::thread::hardware_concurrency();
        wanted = hardware == 0 ? 1 : static_cast<int>(hardware);
        long long total = static_cast<long long>(count) * std::max(1LL, workPerItem);
        wanted =
            static_cast<int>(std::min<long long>(wanted, std::max(1LL, total / kWorkPerThread)));
    }
    const int used = std::min(wanted, count);
    if (used <= 1 || workAlone) {
        body(0, count);
        return;
    }
    const int chunks = std::min(count, 4 * used);
    const std::function<void(int)> task = [&](int chunk) {
        body(static_cast<int>(static_cast<long long>(count) * chunk / chunks),
             static_cast<int>(static_cast<long long>(count) * (chunk + 1) / chunks));
    };
    WorkerPool::instance().run(chunks, used - 1, task);
}

}  // namespace nert
