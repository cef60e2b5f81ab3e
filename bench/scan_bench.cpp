// Cost of one discovery scan: raw reads per volume and wall time, with 0, 1
// and 8 simulated cards next to the machine's own volumes. Prints figures only.
// clang-format off
// Before any Qt header: Qt's "forever" macro would rewrite a parameter name in it.
#include "firmware.h"
#include "simplatform.h"
#include "storage.h"
// clang-format on

#include "devicemodelfactory.h"
#include "platform.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

// Routes the simulated mount points to the simulated platform and everything
// else to the system's, counting the raw reads of both.
struct RoutingPlatform {
    const FSI_Platform* simulated;
    const FSI_Platform* system;
    std::set<std::string> simMountPoints;
    long reads = 0;
    long opens = 0;
    FSI_Platform table{};

    // The handle given to callers. Later calls receive only this handle and no mount point, so it
    // carries the platform that opened the volume along with that platform's own handle.
    struct Volume {
        const FSI_Platform* owner;
        void* volume;
    };

    static RoutingPlatform* self(void* c) { return static_cast<RoutingPlatform*>(c); }
    static const FSI_Platform* ownerOf(void* v) { return static_cast<Volume*>(v)->owner; }
    static void* inner(void* v) { return static_cast<Volume*>(v)->volume; }

    // The table keeps a pointer to this object, so the object must stay at its address while the
    // table is in use; a copy's table would still count into the original. The lambdas capture
    // nothing, because they have to convert to plain function pointers, and reach their state
    // through the context or the volume handle.
    explicit RoutingPlatform(const FSI_Platform* sim) : simulated(sim), system(FSI_SystemPlatform()) {
        table.context = this;
        table.openVolume = [](void* c, const char* mp, int access, void** out) {
            RoutingPlatform* r = self(c);
            ++r->opens;
            // The match is exact: "/sim/card0" goes to the simulation, while "/sim/card0/" would
            // go to the system.
            const FSI_Platform* p = r->simMountPoints.count(mp) ? r->simulated : r->system;
            void* volume = nullptr;
            if (p->openVolume(p->context, mp, access, &volume) != 0) {
                // A failed open allocates no wrapper and leaves *out untouched, so there is
                // nothing to close after it.
                return -1;
            }
            *out = new Volume{p, volume};
            return 0;
        };
        table.lockVolume = [](void*, void* v) { return ownerOf(v)->lockVolume(ownerOf(v)->context, inner(v)); };
        table.dismountVolume = [](void*, void* v, int purpose) {
            return ownerOf(v)->dismountVolume(ownerOf(v)->context, inner(v), purpose);
        };
        table.unlockVolume = [](void*, void* v) { return ownerOf(v)->unlockVolume(ownerOf(v)->context, inner(v)); };
        table.readAt = [](void* c, void* v, uint64_t offset, void* buffer, uint32_t length) {
            // Counts calls, not bytes, and counts before forwarding, so a read that fails is
            // included.
            ++self(c)->reads;
            return ownerOf(v)->readAt(ownerOf(v)->context, inner(v), offset, buffer, length);
        };
        table.writeAt = [](void*, void* v, uint64_t offset, const void* buffer, uint32_t length) {
            return ownerOf(v)->writeAt(ownerOf(v)->context, inner(v), offset, buffer, length);
        };
        table.closeVolume = [](void*, void* v) {
            // The inner volume is closed first, since both its owner and its handle are read from
            // the wrapper deleted next. Each successful open needs exactly one close.
            ownerOf(v)->closeVolume(ownerOf(v)->context, inner(v));
            delete static_cast<Volume*>(v);
        };
        // Aligned buffers from the system serve both sides.
        table.allocBlock = [](void* c, size_t size) {
            return self(c)->system->allocBlock(self(c)->system->context, size);
        };
        table.freeBlock = [](void* c, void* block, size_t size) {
            self(c)->system->freeBlock(self(c)->system->context, block, size);
        };
        table.tickMs = [](void* c) { return self(c)->system->tickMs(self(c)->system->context); };
        table.sleepMs = [](void* c, uint32_t ms) { self(c)->system->sleepMs(self(c)->system->context, ms); };
        table.lastError = [](void* c) { return self(c)->system->lastError(self(c)->system->context); };
    }
};

class BenchFactory : public DeviceModelFactory {
public:
    QList<VolumeEntry> simulated;
    QList<VolumeEntry> listVolumes() override { return DeviceModelFactory::listVolumes() + simulated; }
};

void run(int cards, int iterations) {
    sim::SimPlatform simPlatform;
    RoutingPlatform routing(simPlatform.platform());
    // Declared before the cards, so destroyed after them: each card is built on a reference to its
    // storage. Holding both through unique_ptr keeps their addresses fixed while the vectors grow.
    std::vector<std::unique_ptr<sim::MemoryStorage>> storages;
    std::vector<std::unique_ptr<sim::Card>> simCards;
    BenchFactory factory;
    for (int i = 0; i < cards; ++i) {
        storages.push_back(std::make_unique<sim::MemoryStorage>(1024 * 1024));
        simCards.push_back(std::make_unique<sim::Card>(*storages.back()));
        const std::string mountPoint = "/sim/card" + std::to_string(i);
        simPlatform.attach(mountPoint, simCards.back().get());
        routing.simMountPoints.insert(mountPoint);
        // The volume list carries the mount point with a trailing slash, the routing set and the
        // simulated platform without one.
        factory.simulated.append({QByteArray::fromStdString(mountPoint + "/"), "CARD"});
    }
    // Installed once the routing set is complete. The table lives in a local object, so the
    // platform is set back to null below before this function returns.
    FSI_SetPlatform(&routing.table);

    // Taken once, outside the timed stretch; the reads per volume rest on this count even if the
    // machine's mounts change during the scans.
    const int volumes = factory.listVolumes().size();
    int found = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < iterations; ++i) {
        found = factory.scanDevices().size();
    }
    const double totalUs = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    FSI_SetPlatform(nullptr);

    // An average over all scans: 1600 reads in 200 scans give 8.0 per scan, and with 4 volumes
    // 2.00 per volume.
    const double readsPerScan = double(routing.reads) / iterations;
    std::printf("%2d simulated cards | %3d volumes | %2d cards found | %7.1f raw reads/scan | %5.2f reads/volume | "
                "%9.1f us/scan\n",
                cards, volumes, found, readsPerScan, volumes ? readsPerScan / volumes : 0.0, totalUs / iterations);
}

} // namespace

int main() {
    std::printf("scan_bench: one DeviceModelFactory::scanDevices() over the machine's volumes plus simulated cards\n");
    // The row with 0 cards is the machine's own share; what the other rows add to it comes from
    // the simulated cards.
    for (int cards : {0, 1, 8}) {
        run(cards, 200);
    }
    return 0;
}
