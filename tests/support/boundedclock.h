// The simulated platform installed for the card library with a bound on its
// fake clock. Sleeping is the only thing that moves that clock, so a loop that
// waits without end (a fault) would sleep until memory is gone; past the bound
// the test program ends at once, naming the test (a fuzzer has no test to name).
#pragma once

#include "platform.h"
#include "simplatform.h"

#include <cstdio>
#include <cstdlib>
#ifndef OXIV_FUZZER
#include <gtest/gtest.h>
#endif

namespace testsupport {

class BoundedClock {
public:
    // Far beyond the library's longest wait (a two-minute command) and its
    // retries, in fake time and in the number of naps.
    static constexpr uint64_t MAX_SLEPT_MS = 60ull * 60 * 1000;
    static constexpr size_t MAX_SLEEPS = 200000;

    explicit BoundedClock(sim::SimPlatform& platform) : platform_(platform) {}
    ~BoundedClock() { uninstall(); }
    BoundedClock(const BoundedClock&) = delete;
    BoundedClock& operator=(const BoundedClock&) = delete;

    void install() {
        table_ = *platform_.platform();
        sleep_ = table_.sleepMs;
        table_.sleepMs = &BoundedClock::sleep;
        s_installed = this;
        FSI_SetPlatform(&table_);
    }
    void uninstall() {
        if (s_installed == this) {
            FSI_SetPlatform(nullptr);
            s_installed = nullptr;
        }
    }

private:
    static void sleep(void* context, uint32_t milliseconds) {
        BoundedClock* self = s_installed;
        self->sleep_(context, milliseconds);
        ++self->sleeps_;
        self->sleptMs_ += milliseconds;
        if (self->sleeps_ > MAX_SLEEPS || self->sleptMs_ > MAX_SLEPT_MS) {
#ifndef OXIV_FUZZER
            const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
            const char* suite = test ? test->test_suite_name() : "?";
            const char* name = test ? test->name() : "?";
#else
            const char* suite = "fuzz";
            const char* name = "input";
#endif
            std::fprintf(stderr, "%s.%s: the card library slept %zu times, %llu ms of fake time, without end\n", suite,
                         name, self->sleeps_, static_cast<unsigned long long>(self->sleptMs_));
            std::fflush(stderr);
            std::abort();
        }
    }

    sim::SimPlatform& platform_;
    FSI_Platform table_{};
    void (*sleep_)(void*, uint32_t) = nullptr;
    size_t sleeps_ = 0;
    uint64_t sleptMs_ = 0;
    static inline BoundedClock* s_installed = nullptr;
};

} // namespace testsupport
