// Cards the scan finds without a real volume: the factory lists them and
// serves their identification sectors, so the real recognition rules run.
#pragma once

#include "deviceexception.h"
#include "devicemodelfactory.h"

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QWaitCondition>
#include <atomic>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace testsupport {

struct FakeCard {
    QByteArray path;
    QByteArray label;
    QByteArray identification = "Quorvane-KOV-SD-ccv1";
    char formFactor = 'L';
    bool securityActive = false;
    int incompatibility = 0;
    // Creating its model fails, as when the volume went away in between.
    bool modelFails = false;
};

inline FakeCard archiveCard(const QByteArray& path) {
    FakeCard card;
    card.path = path;
    card.identification = "Quorvane-KOV-SD-ccv2";
    return card;
}

// Shared between the test and the scan thread.
class FakeCards {
public:
    void set(const QList<FakeCard>& cards) {
        QMutexLocker lock(&m_mutex);
        m_cards = cards;
    }
    QList<FakeCard> get() const {
        QMutexLocker lock(&m_mutex);
        return m_cards;
    }
    int scans() const { return m_scans; }

    // A closed gate holds every scan at its start until opened again.
    void closeGate() {
        QMutexLocker lock(&m_mutex);
        m_gateOpen = false;
    }
    void openGate() {
        QMutexLocker lock(&m_mutex);
        m_gateOpen = true;
        m_gateChanged.wakeAll();
    }
    bool scanWaitingAtGate() const { return m_waiting; }

    void enterScan() {
        QMutexLocker lock(&m_mutex);
        m_waiting = !m_gateOpen;
        while (!m_gateOpen) {
            m_gateChanged.wait(&m_mutex);
        }
        m_waiting = false;
        ++m_scans;
    }

private:
    mutable QMutex m_mutex;
    QWaitCondition m_gateChanged;
    QList<FakeCard> m_cards;
    bool m_gateOpen = true;
    std::atomic<bool> m_waiting{false};
    std::atomic<int> m_scans{0};
};

class FakeFactory : public DeviceModelFactory {
public:
    explicit FakeFactory(std::shared_ptr<FakeCards> cards) : m_cards(std::move(cards)) {}

    QList<VolumeEntry> listVolumes() override {
        m_cards->enterScan();
        QList<VolumeEntry> volumes;
        for (const FakeCard& card : m_cards->get()) {
            volumes.append({card.path, card.label});
        }
        return volumes;
    }

    QByteArray readIdentification(const QByteArray& mountPoint) override {
        for (const FakeCard& card : m_cards->get()) {
            if (card.path != mountPoint) {
                continue;
            }
            QByteArray sector(512, '\0');
            std::memcpy(sector.data(), card.identification.constData(), size_t(card.identification.size()));
            std::memcpy(sector.data() + 32, "KOVx-32G-CC1    ", 16);
            sector[35] = card.formFactor;
            sector[48] = card.securityActive ? 1 : 0;
            // Already read-only, so the scan sends no command to a card that is not there.
            sector[50] = 1;
            sector[51] = char(card.incompatibility);
            return sector;
        }
        throw DeviceException(-1);
    }

    DeviceModel* createDeviceModel(const QByteArray& mountPoint) override {
        for (const FakeCard& card : m_cards->get()) {
            if (card.path == mountPoint && card.modelFails) {
                throw std::runtime_error("no model");
            }
        }
        return DeviceModelFactory::createDeviceModel(mountPoint);
    }

private:
    std::shared_ptr<FakeCards> m_cards;
};

} // namespace testsupport
