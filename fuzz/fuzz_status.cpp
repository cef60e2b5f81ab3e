// Status and identification parsing: the card's status, firmware-version and
// controller-identifier replies taken from the input, and the discovery rules
// (identification text, variant, form factor, automatic read-only step) on a
// 512-byte identification sector taken from the same input.
//
// Input: command selector, controller-identifier capacity, then the body. The
// body is the reply APDU (data and SW1 SW2, at most 508 bytes) and, padded or
// cut to 512 bytes, the identification sector.
#include "card.h"
#include "check.h"
#include "deviceexception.h"
#include "devicemodel.h"
#include "devicemodelfactory.h"
#include "identification.h"
#include "simplatform.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr uint64_t MEDIUM_SIZE = 64 * 1024;

// Answers every command block with one reply of type 3 carrying the APDU.
class ReplyMedium : public sim::BlockDevice {
public:
    std::vector<uint8_t> apdu;
    std::vector<std::vector<uint8_t>> commands;

    long hostRead(uint64_t offset, void* buffer, uint32_t length) override {
        if (offset + length > MEDIUM_SIZE) {
            return -1;
        }
        auto* out = static_cast<uint8_t*>(buffer);
        std::memset(out, 0, length);
        if (offset == FSI_COMMAND_BLOCK_OFFSET && length >= 4 + apdu.size()) {
            out[0] = FSI_PAYLOAD_REPLY;
            out[2] = static_cast<uint8_t>(apdu.size() >> 8);
            out[3] = static_cast<uint8_t>(apdu.size() & 0xFF);
            if (!apdu.empty()) {
                std::memcpy(out + 4, apdu.data(), apdu.size());
            }
        }
        return length;
    }

    long hostWrite(uint64_t offset, const void* buffer, uint32_t length) override {
        if (offset + length > MEDIUM_SIZE) {
            return -1;
        }
        const auto* bytes = static_cast<const uint8_t*>(buffer);
        if (offset == FSI_COMMAND_BLOCK_OFFSET && length >= FSI_HEADER_SIZE) {
            const uint32_t count = (uint32_t(bytes[34]) << 8) | bytes[35];
            commands.emplace_back(bytes + FSI_HEADER_SIZE, bytes + FSI_HEADER_SIZE + std::min(count, length));
        }
        return length;
    }

    uint64_t size() const override { return MEDIUM_SIZE; }
};

// Lists fixed volumes, hands out the input's sector for each, and fails the
// raw read of one of them as an unreadable drive does.
class FakeFactory : public DeviceModelFactory {
public:
    QByteArray sector;
    QByteArray label;
    int createdModels = 0;

    QList<VolumeEntry> listVolumes() override {
        return {{"E:/", label}, {"F:", ""}, {"", "empty path"}, {"G:/", "unreadable"}, {"H://", label}, {"/", "root"}};
    }

    QByteArray readIdentification(const QByteArray& mountPoint) override {
        if (mountPoint == "G:") {
            throw DeviceException(-1);
        }
        return sector;
    }

    DeviceModel* createDeviceModel(const QByteArray& mountPoint) override {
        ++createdModels;
        return DeviceModelFactory::createDeviceModel(mountPoint);
    }
};

uint32_t bigEndian32(const uint8_t* bytes) {
    return (uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) | (uint32_t(bytes[2]) << 8) | bytes[3];
}

void checkCommand(const ReplyMedium& medium, uint8_t p1) {
    FUZZ_CHECK(medium.commands.size() == 1);
    const std::vector<uint8_t> expected = {CARD_CLA, CARD_INS_GET, p1, 0x00, 0x00};
    FUZZ_CHECK(medium.commands[0] == expected);
}

// Result of a command function on this APDU, before the outputs are looked at.
int statusWordOf(const std::vector<uint8_t>& apdu) {
    if (apdu.size() < 2) {
        return FSI_RET_APDU_SIZE_ERR;
    }
    return (int(apdu[apdu.size() - 2]) << 8) | apdu[apdu.size() - 1];
}

void fuzzCommands(sim::SimPlatform& platform, ReplyMedium& medium, uint8_t selector, uint32_t capacity) {
    KOV_FSI* handle = nullptr;
    FUZZ_CHECK(FSI_Open("e:", &handle) == FSI_RET_OK);
    const std::vector<uint8_t>& apdu = medium.apdu;
    const int statusWord = statusWordOf(apdu);
    // What a refusal returns: the status word, but 0x0000, which would read as success, is an unexpected reply.
    const int refused = statusWord == 0 ? FSI_RET_PAYLOAD_TYPE_ERR : statusWord;
    const size_t dataLength = apdu.size() >= 2 ? apdu.size() - 2 : 0;

    switch (selector % 3) {
    case 0: {
        const CardStatus sentinel{0xAA, true, 0xBB, 0xCC, 0xDD};
        CardStatus status = sentinel;
        const int result = cmdGetStatus(handle, &status);
        checkCommand(medium, 0x00);
        if (statusWord == SW_SUCCESS && dataLength >= 14) {
            FUZZ_CHECK(result == SW_SUCCESS);
            FUZZ_CHECK(status.state == apdu[1]);
            FUZZ_CHECK(status.loginRetryCounter == apdu[2]);
            FUZZ_CHECK(status.deactivateRetryCounter == apdu[3]);
            FUZZ_CHECK(status.readOnly == (bigEndian32(&apdu[10]) == 0xFFFFFFFFu));
            FUZZ_CHECK(status.securityFlags == (dataLength >= 15 ? apdu[14] : 0));
        } else {
            FUZZ_CHECK(result == (statusWord == SW_SUCCESS ? FSI_RET_APDU_SIZE_ERR : refused));
            FUZZ_CHECK(std::memcmp(&status, &sentinel, sizeof status) == 0);
        }
        break;
    }
    case 1: {
        uint32_t version = 0xDEADBEEF;
        const int result = cmdGetFirmwareVersion(handle, &version);
        checkCommand(medium, 0x02);
        if (statusWord == SW_SUCCESS && dataLength >= 4) {
            FUZZ_CHECK(result == SW_SUCCESS);
            FUZZ_CHECK(version == bigEndian32(apdu.data()));
        } else {
            FUZZ_CHECK(result == (statusWord == SW_SUCCESS ? FSI_RET_APDU_SIZE_ERR : refused));
            FUZZ_CHECK(version == 0xDEADBEEF);
        }
        break;
    }
    default: {
        // Exactly the capacity, so that a copy past it is caught.
        std::unique_ptr<uint8_t[]> buffer(new uint8_t[capacity]);
        std::memset(buffer.get(), 0x5A, capacity);
        uint32_t length = capacity;
        const int result = cmdGetControllerId(handle, buffer.get(), &length);
        checkCommand(medium, 0x06);
        if (statusWord == SW_SUCCESS && dataLength <= capacity) {
            FUZZ_CHECK(result == SW_SUCCESS);
            FUZZ_CHECK(length == dataLength);
            FUZZ_CHECK(dataLength == 0 || std::memcmp(buffer.get(), apdu.data(), dataLength) == 0);
        } else {
            FUZZ_CHECK(result == (statusWord == SW_SUCCESS ? FSI_RET_BUFFER_SIZE_ERR : refused));
            FUZZ_CHECK(length == capacity);
            for (uint32_t i = 0; i < capacity; ++i) {
                FUZZ_CHECK(buffer[i] == 0x5A);
            }
        }
        break;
    }
    }
    FUZZ_CHECK(FSI_Close(handle) == FSI_RET_OK);
    FUZZ_CHECK(platform.counters.liveVolumes == 0);
}

void fuzzDiscovery(sim::SimPlatform& platform, ReplyMedium& medium, const uint8_t* body, size_t size) {
    FakeFactory factory;
    factory.sector = QByteArray(SECTOR_SIZE, '\0');
    std::memcpy(factory.sector.data(), body, std::min<size_t>(size, SECTOR_SIZE));
    // The label: whatever follows the sector, not necessarily valid UTF-8.
    if (size > size_t(SECTOR_SIZE)) {
        factory.label = QByteArray(reinterpret_cast<const char*>(body) + SECTOR_SIZE, int(size - SECTOR_SIZE));
    }
    // The automatic read-only step reaches the medium, which answers with the input's APDU.
    for (const char* mountPoint : {"E:", "F:", "H:", "/"}) {
        platform.attach(mountPoint, &medium);
    }
    medium.commands.clear();

    const DeviceList devices = factory.scanDevices();

    const QByteArray& sector = factory.sector;
    const QByteArray text = identificationText(sector);
    int variant = -1;
    if (text == "Quorvane-KOV-SD-ccv1") {
        variant = CameraCard;
    } else if (text == "Quorvane-KOV-SD-ccv2") {
        variant = ArchiveCard;
    }
    const char formCharacter = sector.at(ID_MODEL_OFFSET + 3);
    const bool recognised = variant >= 0 && (formCharacter == 'L' || formCharacter == 'N');
    const QStringList expectedPaths = {"E:", "F:", "H:", "/"};
    const QList<QByteArray> expectedLabels = {factory.label, "", factory.label, "root"};

    if (!recognised) {
        FUZZ_CHECK(devices.isEmpty());
        FUZZ_CHECK(factory.createdModels == 0);
        FUZZ_CHECK(medium.commands.empty());
        return;
    }
    FUZZ_CHECK(devices.size() == expectedPaths.size());
    const bool securityActive = sector.at(ID_SECURITY_STATE) == 1;
    for (int i = 0; i < devices.size(); ++i) {
        const Device& device = devices[i];
        FUZZ_CHECK(device.path == expectedPaths[i]);
        FUZZ_CHECK(device.name == QString::fromUtf8(expectedLabels[i]));
        FUZZ_CHECK(device.variant == variant);
        FUZZ_CHECK(device.isSupported == (variant == CameraCard));
        FUZZ_CHECK(device.formFactor == (formCharacter == 'L' ? 1 : 0));
        FUZZ_CHECK(device.securityActive == securityActive);
        FUZZ_CHECK(device.incompatibilityFlag == uint8_t(sector.at(ID_INCOMPATIBILITY)));
    }
    // Only a security-active camera card that is not read-only yet gets the command, one per volume.
    const bool readOnlyStep = variant == CameraCard && securityActive && sector.at(ID_READ_ONLY) != 1;
    FUZZ_CHECK(factory.createdModels == (readOnlyStep ? devices.size() : 0));
    // A "wrong PIN" answer is followed by one read of the counters, nothing else.
    const bool followUp = statusWordOf(medium.apdu) == SW_WRONG_PIN;
    FUZZ_CHECK(medium.commands.size() == size_t(factory.createdModels) * (followUp ? 2 : 1));
    const std::vector<uint8_t> setReadOnly = {CARD_CLA, CARD_INS_SET_READ_ONLY, 0x01, 0x00, 0x04, 0xFF, 0xFF, 0xFF,
                                              0xFF};
    const std::vector<uint8_t> getStatus = {CARD_CLA, CARD_INS_GET, 0x00, 0x00, 0x00};
    for (size_t i = 0; i < medium.commands.size(); ++i) {
        FUZZ_CHECK(medium.commands[i] == (followUp && i % 2 == 1 ? getStatus : setReadOnly));
    }
    FUZZ_CHECK(platform.counters.liveVolumes == 0);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzcheck::init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) {
        return 0;
    }
    static sim::SimPlatform platform;
    platform.install();
    platform.resetCounters();

    const uint8_t* body = data + 2;
    const size_t bodySize = size - 2;
    ReplyMedium medium;
    medium.apdu.assign(body, body + std::min<size_t>(bodySize, FSI_MAX_REPLY));
    platform.attach("e:", &medium);

    fuzzCommands(platform, medium, data[0], data[1] % 80);
    fuzzDiscovery(platform, medium, body, bodySize);

    for (const char* mountPoint : {"e:", "E:", "F:", "H:", "/"}) {
        platform.detach(mountPoint);
    }
    return 0;
}
