#include "files/TemporaryFiles.h"

#include <atomic>
#include <cerrno>
#include <cstring>

#include "base/StopSignals.h"
#include "base/Text.h"

namespace nert {

namespace {

// Fixed slots that a handler can read: each is claimed with its name before
// the file is created and published once the file exists, with stop signals
// held in between, and freed after the file was renamed or removed. A handler
// removes only published files: never a file of that name that this process
// did not make. A slot holds the directory's descriptor and the file's name
// in it (on Windows the whole path).
constexpr int kSlots = 16;
constexpr size_t kSlotBytes = 1024;
enum SlotState : int { kFree, kClaimed, kListed };
struct Slot {
    std::atomic<int> state{kFree};
    int dir = -1;
    char name[kSlotBytes];
};
Slot slots[kSlots];
std::atomic<unsigned> nextSlot{0};

static_assert(std::atomic<int>::is_always_lock_free, "the slot flags are read in signal handlers");

// -1 when the name does not fit or every slot is taken; the write then goes
// on unlisted (neither happens in a run, which writes one table at a time).
int claim(int dir, const std::string& name) {
    if (name.size() >= kSlotBytes) return -1;
    // Slots are taken in turn, so a freed one is not refilled while a signal
    // handler may still be reading it.
    for (int tries = 0; tries < kSlots; ++tries) {
        const int i = static_cast<int>(nextSlot.fetch_add(1) % kSlots);
        int expected = kFree;
        if (!slots[i].state.compare_exchange_strong(expected, kClaimed)) continue;
        slots[i].dir = dir;
        std::memcpy(slots[i].name, name.c_str(), name.size() + 1);
        return i;
    }
    return -1;
}

void publish(int slot) {
    if (slot >= 0) slots[slot].state.store(kListed);
}

void release(int slot) {
    if (slot >= 0) slots[slot].state.store(kFree);
}

std::atomic<unsigned> counter{0};

}  // namespace

void removeTemporaryFiles() {
    for (Slot& slot : slots)
        if (slot.state.load() == kListed) sys::removeInHandler(slot.dir, slot.name);
}

bool TemporaryFile::create(const std::string& table, unsigned mode, std::error_code& error) {
    const std::string base = table.substr(0, 64);  // room for the suffix within a name's length
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = "." + base + format(".%ld-%u.tmp", sys::processId(), counter++);
        const std::string listed = dir.path + name;
        StopSignalsHeld held;
        slot = claim(dir.fd, listed);
        fd = sys::createExclusive(dir, name, mode);
        if (fd >= 0) {
            publish(slot);
            return true;
        }
        error = sys::lastError();
        release(slot);
        slot = -1;
        if (error != std::errc::file_exists) break;
    }
    name.clear();
    return false;
}

bool TemporaryFile::close(std::error_code& error) {
    const int open = fd;
    fd = -1;
    return sys::closeFile(open, error);
}

void TemporaryFile::renamed() {
    name.clear();
    release(slot);
    slot = -1;
}

void TemporaryFile::discard() {
    std::error_code ignored;
    if (fd >= 0) close(ignored);
    if (!name.empty()) sys::removeEntry(dir, name);
    name.clear();
    release(slot);
    slot = -1;
}

}  // namespace nert
