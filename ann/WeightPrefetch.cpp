#include "ann/WeightPrefetch.h"

#include <condition_variable>
#include <iostream>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "ann/ANN.h"
#include "base/Parallel.h"

namespace WeightPrefetch {

namespace {

struct Entry {
    std::string key;
    std::unique_ptr<ANN> net;
    RepeatedLines warnings;  // lines for surplus rows, written when taken
    bool done = false;
    bool read = false;
    bool taken = false;
};

struct State {
    std::mutex mutex;
    std::condition_variable ready;
    std::vector<std::unique_ptr<Entry>> entries;
};

// Never destroyed: the reading thread may still run when the process ends.
State& state() {
    static State* s = new State;
    return *s;
}

std::string keyOf(const ANN& net) {
    std::string key = net.weightDir + net.slashChar + net.netName;
    for (int size : {net.level1InputSize, net.level1HiddenSize, net.level1OutputSize,
                     net.level2InputSize, net.level2HiddenSize, net.level2OutputSize})
        key += " " + std::to_string(size);
    return key;
}

}  // namespace

void start(const std::string& weightDir, const std::vector<Predictor>& predictors) {
    State& s = state();
    std::vector<Entry*> work;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        for (const Predictor& p : predictors) {
            auto entry = std::make_unique<Entry>();
            entry->net = std::make_unique<ANN>(p.sizes[0], p.sizes[1], p.sizes[2], p.sizes[3],
                                               p.sizes[4], p.sizes[5], weightDir, p.stem);
            entry->key = keyOf(*entry->net);
            work.push_back(entry.get());
            s.entries.push_back(std::move(entry));
        }
    }
    auto readAll = [work] {
        // The pool belongs to the run's own thread; this one reads alone.
        nert::WorkAlone alone;
        State& s = state();
        for (Entry* entry : work) {
            RepeatedLines warnings;
            const bool read = entry->net->loadWeightsQuietly(warnings);
            std::lock_guard<std::mutex> lock(s.mutex);
            entry->warnings = std::move(warnings);
            entry->read = read;
            entry->done = true;
            s.ready.notify_all();
        }
    };
    try {
        nert::startHelperThread(readAll).detach();
    } catch (const std::system_error&) {
        // No thread to be had: every predictor reads its own tables.
        std::lock_guard<std::mutex> lock(s.mutex);
        for (Entry* entry : work) entry->done = true;
    }
}

bool take(ANN& net) {
    State& s = state();
    const std::string key = keyOf(net);
    std::unique_lock<std::mutex> lock(s.mutex);
    Entry* found = nullptr;
    for (auto& entry : s.entries) {
        if (!entry->taken && entry->key == key) {
            found = entry.get();
            break;
        }
    }
    if (!found) return false;
    s.ready.wait(lock, [&] { return found->done; });
    found->taken = true;
    if (!found->read) return false;
    net.takeWeightsFrom(*found->net);
    found->net.reset();
    // Written outside the lock: the lines may be many, and the reading
    // thread needs the lock to hand over its next predictor.
    const RepeatedLines warnings = std::move(found->warnings);
    lock.unlock();
    warnings.writeTo(std::cerr);
    return true;
}

}  // namespace WeightPrefetch
