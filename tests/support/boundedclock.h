// The simulated platform installed for the card library with a bound on its
// fake clock. Sleeping is the only thing that moves that clock, so a loop that
// waits without end (a fault) would sleep until memory is gone; past the bound
// the test program ends at once, naming the test.
#pragma once

#include "platform.h"
#include "simplatform.h"

#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>

namespace testsupport {

class BoundedClock {
public:
    // Far beyond the library's longest wait (a two-minute command) and its
    // retries, in fake time and in the number of naps.
    static constexpr uint64_t kMaxSleptMs = 60ull * 60 * 1000;
    static constexpr size_t kMaxSleeps = 200000;

    explicit BoundedClock(sim::SimPlatform& platform) : m_platform(platform) {}
    ~BoundedClock() { uninstall(); }
    BoundedClock(const BoundedClock&) = delete;
    BoundedClock& operator=(const BoundedClock&) = delete;

    void install() {
        m_table = *m_platform.platform();
        m_sleep = m_table.sleepMs;
        m_table.sleepMs = &BoundedClock::sleep;
        s_installed = this;
        FSI_SetPlatform(&m_table);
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
        self->m_sleep(context, milliseconds);
        ++self->m_sleeps;
        self->m_sleptMs += milliseconds;
        if (self->m_sleeps > kMaxSleeps || self->m_sleptMs > kMaxSleptMs) {
            const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
            std::fprintf(stderr, "%s.%s: the card library slept %zu times, %llu ms of fake time, without end\n",
                         test ? test->test_suite_name() : "?", test ? test->name() : "?", self->m_sleeps,
                         static_cast<unsigned long long>(self->m_sleptMs));
            std::fflush(stderr);
            std::abort();
        }
    }

    sim::SimPlatform& m_platform;
    FSI_Platform m_table{};
    void (*m_sleep)(void*, uint32_t) = nullptr;
    size_t m_sleeps = 0;
    uint64_t m_sleptMs = 0;
    static inline BoundedClock* s_installed = nullptr;
};

} // namespace testsupport
