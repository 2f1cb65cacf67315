// Work spread over the processor's cores. Residues are independent in the
// database searches and the networks, and table rows in reading: each item is
// computed the same way whatever the split, so results never depend on the
// number of threads.
#pragma once

#include <functional>
#include <thread>

namespace nert {

// Threads to use; 0 (the default) means one per hardware thread, limited by
// the amount of work.
void setThreads(int count);
int threads();

// Runs body(first, last) over [0, count) in contiguous chunks, on the
// calling thread and helper threads that stay for the whole run. workPerItem
// is the cost of one item in multiply-adds: small jobs stay on one thread.
void parallelFor(int count, long long workPerItem, const std::function<void(int, int)>& body);

// Starts a thread that works for the run. Stop signals go to the run's own
// thread, which writes the tables and removes what a stop leaves half made:
// the new thread has them blocked from its first instruction to its end, as
// it inherits them blocked from its creator, whose own mask is then restored.
// Faults (a bad address, an abort) stay with the thread that has them.
std::thread startHelperThread(std::function<void()> body);

// While an object of this class lives, parallelFor called on its thread runs
// the whole body on that thread: for a thread of its own that works beside
// the one that uses the pool.
class WorkAlone {
  public:
    WorkAlone();
    ~WorkAlone();
    WorkAlone(const WorkAlone&) = delete;
    WorkAlone& operator=(const WorkAlone&) = delete;

  private:
    bool previous;
};

}  // namespace nert
