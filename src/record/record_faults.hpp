// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The record's faults as the operator hears them: once, however many writers fail and however many
// lines they fail on. The first writer to fail is told; the others are not while any still fails; when
// all work again that is said once more (the journal says it too). Notices are told each.

#include <functional>
#include <mutex>
#include <set>
#include <string>

#include "record/record_file.hpp"

namespace zmk7 {

class RecordFaults {
public:
    // `tell` gets what to say and what it is: the record failing, working again, or a notice; from any thread.
    explicit RecordFaults(std::function<void(const std::string& what, Trouble kind)> tell) : tell_(std::move(tell)) {}

    // A teller for one more writer.
    TroubleTeller Writer() {
        const int writer = writers_++;
        return [this, writer](Trouble kind, const std::string& what) { Told(writer, kind, what); };
    }

private:
    void Told(int writer, Trouble kind, const std::string& what) {
        std::unique_lock lock(mutex_);
        switch (kind) {
        case Trouble::Failing:
            if (!failing_.insert(writer).second || failing_.size() > 1) return;
            break;
        case Trouble::WorksAgain:
            if (failing_.erase(writer) == 0 || !failing_.empty()) return;
            break;
        case Trouble::Notice: break;
        }
        lock.unlock();
        tell_(what, kind);
    }

    const std::function<void(const std::string&, Trouble)> tell_;
    std::mutex mutex_;
    std::set<int> failing_;
    int writers_ = 0;
};

}  // namespace zmk7
