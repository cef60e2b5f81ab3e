// What one card operation costs against the in-process simulated card: the
// block reads and writes the card counts, and the time the library spends.
#include "card.h"
#include "firmware.h"
#include "simplatform.h"
#include "storage.h"

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

namespace {

constexpr uint64_t CARD_SIZE = 40ull * 1024 * 1024;
constexpr char MOUNT[] = "e:";

// Members are built in the order of their declaration: the card takes the storage and its clock
// reads the platform, so both come before it and are destroyed after it. The clock captures this,
// so a copied Bench would still read the first one's platform.
struct Bench {
    Bench() : storage(CARD_SIZE), card(storage, {}, [this] { return uint64_t(platform.now()); }) {
        std::string error;
        // The medium is formatted and the card attached before install, so that the card is
        // complete when main makes its first call.
        card.formatMedium(&error);
        platform.attach(MOUNT, &card);
        platform.install();
    }
    sim::SimPlatform platform;
    sim::MemoryStorage storage;
    sim::Card card;
};

const uint8_t PIN[] = {'1', '2', '3', '4'};
const uint8_t ADMIN_PIN[] = {'1', '2', '3', '4', '0', '0', '0', '0'};

// Resetting the counters first makes the printed numbers those of this operation alone. A failing
// result is printed and the run goes on, and the card keeps its state for the next operation.
void countBlocks(Bench& b, const char* name, const std::function<int()>& operation) {
    b.card.resetCounters();
    const int result = operation();
    std::printf("  %-28s result %6d   block reads %3llu   block writes %3llu\n", name, result,
                static_cast<unsigned long long>(b.card.blockReads()),
                static_cast<unsigned long long>(b.card.blockWrites()));
}

// Mean over the whole loop. The body returns nothing, so a failing call is timed like a successful
// one.
double microsecondsPer(int iterations, const std::function<void()>& body) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < iterations; ++i) {
        body();
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    return std::chrono::duration<double, std::micro>(elapsed).count() / iterations;
}

} // namespace

int main() {
    Bench b;
    int state, readOnly, login, deactivate, flags;
    uint32_t version = 0;
    uint8_t id[CARD_CONTROLLER_ID_CAPACITY];

    std::printf("Block operations per card operation (counted by the simulated card)\n");
    std::printf(
        "  an immediately answering card: first-sector and command-block reads at open, command write,\n"
        "  reply read, write-back of the first sector (the command block is written back only on a plain medium)\n");
    countBlocks(b, "cardStatus", [&] { return cardStatus(MOUNT, &state, &readOnly, &login, &deactivate, &flags); });
    countBlocks(b, "cardFirmwareVersion", [&] { return cardFirmwareVersion(MOUNT, &version); });
    countBlocks(b, "cardControllerId", [&] {
        uint32_t length = sizeof id;
        return cardControllerId(MOUNT, id, &length);
    });
    countBlocks(b, "cardSetReadOnly", [&] { return cardSetReadOnly(MOUNT); });
    countBlocks(b, "cardSetReadWrite", [&] { return cardSetReadWrite(MOUNT); });
    // Activation comes before the login because the login presents the PIN that is set here.
    countBlocks(b, "cardActivate (refreshes)",
                [&] { return cardActivate(MOUNT, PIN, sizeof PIN, ADMIN_PIN, sizeof ADMIN_PIN, 3); });
    countBlocks(b, "cardLogin (refreshes)", [&] { return cardLogin(MOUNT, PIN, sizeof PIN); });

    b.card.setBusyTime(50);
    countBlocks(b, "cardStatus, busy 50 ms",
                [&] { return cardStatus(MOUNT, &state, &readOnly, &login, &deactivate, &flags); });
    // Back to an immediate answer; otherwise the timings below would be taken on a busy card.
    b.card.setBusyTime(0);

    std::printf("\nTime in-process (steady clock)\n");
    const int iterations = 20000;
    const double operation =
        microsecondsPer(iterations, [&] { cardStatus(MOUNT, &state, &readOnly, &login, &deactivate, &flags); });
    KOV_FSI* handle = nullptr;
    double exchange = 0;
    // If the open fails, exchange stays 0 and the ratio at the end is left out.
    if (FSI_Open(MOUNT, &handle) == FSI_RET_OK) {
        exchange = microsecondsPer(iterations, [&] {
            // The reply lands in the same buffer, so the command is rebuilt on every pass, and
            // that small cost is part of the measured time.
            uint8_t buffer[FSI_BLOCK_SIZE] = {CARD_CLA, CARD_INS_GET, 0, 0, 0};
            uint32_t length = FSI_MAX_REPLY;
            FSI_Transmit(handle, buffer, 5, buffer, &length, 1000);
        });
        FSI_Close(handle);
    }
    // The rate is the inverse of the mean: 2.5 us an operation are 400000 per second.
    std::printf("  cardStatus (open, command, close)   %8.2f us   %10.0f per second\n", operation, 1e6 / operation);
    std::printf("  FSI_Transmit of the status command  %8.2f us   %10.0f per second\n", exchange, 1e6 / exchange);
    if (exchange > 0) {
        std::printf("  ratio operation / exchange          %8.2f\n", operation / exchange);
    }
    return 0;
}
