// Cards the scan finds without a real volume: the factory lists them and
// serves their identification sectors, so the real recognition rules run.
#pragma once

#include "deviceexception.h"
#include "devicemodelfactory.h"
#include "idsector.h"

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
        QMutexLocker lock(&mutex_);
        cards_ = cards;
    }
    QList<FakeCard> get() const {
        QMutexLocker lock(&mutex_);
        return cards_;
    }
    int scans() const { return scans_; }

    // A closed gate holds every scan at its start until opened again.
    void closeGate() {
        QMutexLocker lock(&mutex_);
        gateOpen_ = false;
    }
    void openGate() {
        QMutexLocker lock(&mutex_);
        gateOpen_ = true;
        gateChanged_.wakeAll();
    }
    bool scanWaitingAtGate() const { return waiting_; }

    void enterScan() {
        QMutexLocker lock(&mutex_);
        waiting_ = !gateOpen_;
        while (!gateOpen_) {
            gateChanged_.wait(&mutex_);
        }
        waiting_ = false;
        ++scans_;
    }

private:
    mutable QMutex mutex_;
    QWaitCondition gateChanged_;
    QList<FakeCard> cards_;
    bool gateOpen_ = true;
    std::atomic<bool> waiting_{false};
    std::atomic<int> scans_{0};
};

class FakeFactory : public DeviceModelFactory {
public:
    explicit FakeFactory(std::shared_ptr<FakeCards> cards) : cards_(std::move(cards)) {}

    QList<VolumeEntry> listVolumes() override {
        cards_->enterScan();
        QList<VolumeEntry> volumes;
        for (const FakeCard& card : cards_->get()) {
            volumes.append({card.path, card.label});
        }
        return volumes;
    }

    QByteArray readIdentification(const QByteArray& mountPoint) override {
        for (const FakeCard& card : cards_->get()) {
            if (card.path != mountPoint) {
                continue;
            }
            testsupport::IdSector id;
            id.text = card.identification.toStdString();
            id.formFactor = card.formFactor;
            id.securityActive = card.securityActive;
            // Already read-only, so the scan sends no command to a card that is not there.
            id.readOnly = true;
            id.incompatibility = uint8_t(card.incompatibility);
            const std::vector<uint8_t> sector = id.bytes();
            return QByteArray(reinterpret_cast<const char*>(sector.data()), int(sector.size()));
        }
        throw DeviceException(-1);
    }

    DeviceModel* createDeviceModel(const QByteArray& mountPoint) override {
        for (const FakeCard& card : cards_->get()) {
            if (card.path == mountPoint && card.modelFails) {
                throw std::runtime_error("no model");
            }
        }
        return DeviceModelFactory::createDeviceModel(mountPoint);
    }

private:
    std::shared_ptr<FakeCards> cards_;
};

} // namespace testsupport
