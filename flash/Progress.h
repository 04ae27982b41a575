#pragma once

#include <cstdint>

// Long flash and file work says how far it has come, so that the window it
// runs under can move a bar and keep painting. Reports arrive on the working
// thread, between steps; an observer that pumps messages there keeps its
// window alive. Work that is given no observer behaves exactly as without
// one.
enum class ProgressPhase {
    Test,     // reading a file through to check its CheckSUM
    Read,     // reading the flash into a file
    Compare,  // reading the flash against a file, changing nothing
    Erase,
    Program,
    Write,    // bringing the flash to a file's bytes, block by block
};

class ProgressObserver {
public:
    virtual ~ProgressObserver() = default;
    // `percent` runs from 0 to 100 within a phase, never goes back within it,
    // and reaches 100 when the phase's work is complete.
    virtual void Report(ProgressPhase phase, unsigned percent) = 0;
};

// Counts the bytes (or blocks) of one phase and reports a percent whenever it
// changes, so a caller only says how much it has moved. Without an observer
// it does nothing.
class ProgressCounter {
public:
    ProgressCounter(ProgressObserver* observer, ProgressPhase phase, std::uint64_t total)
        : observer_(observer), phase_(phase), total_(total)
    {
        Tell(0);
    }

    void Advance(std::uint64_t amount)
    {
        done_ = (amount >= total_ - done_) ? total_ : done_ + amount;
        Tell(total_ == 0 ? 100u : static_cast<unsigned>(done_ * 100 / total_));
    }

    // The phase has ended whole, whatever was counted.
    void Complete() { Tell(100); }

private:
    void Tell(unsigned percent)
    {
        if (observer_ == nullptr || (reported_ && percent <= last_))
            return;
        reported_ = true;
        last_ = percent;
        observer_->Report(phase_, percent);
    }

    ProgressObserver* observer_;
    ProgressPhase phase_;
    std::uint64_t total_;
    std::uint64_t done_ = 0;
    unsigned last_ = 0;
    bool reported_ = false;
};
