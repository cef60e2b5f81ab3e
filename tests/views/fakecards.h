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
    // The label in the card's boot sector, which the scan reads where the system reports none.
    QByteArray bootLabel;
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

// Holds whoever passes it while closed, until opened again.
class Gate {
public:
    void close() {
        QMutexLocker lock(&mutex_);
        open_ = false;
    }
    void open() {
        QMutexLocker lock(&mutex_);
        open_ = true;
        changed_.wakeAll();
    }
    bool someoneWaiting() const { return waiting_; }

    void pass() {
        QMutexLocker lock(&mutex_);
        waiting_ = !open_;
        while (!open_) {
            changed_.wait(&mutex_);
        }
        waiting_ = false;
    }

private:
    QMutex mutex_;
    QWaitCondition changed_;
    bool open_ = true;
    std::atomic<bool> waiting_{false};
};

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
    void closeGate() { gate_.close(); }
    void openGate() { gate_.open(); }
    bool scanWaitingAtGate() const { return gate_.someoneWaiting(); }

    void enterScan() {
        gate_.pass();
        ++scans_;
    }

private:
    mutable QMutex mutex_;
    QList<FakeCard> cards_;
    Gate gate_;
    std::atomic<int> scans_{0};
};

class FakeFactory : public DeviceModelFactory {
public:
    explicit FakeFactory(std::shared_ptr<FakeCards> cards, std::shared_ptr<Gate> modelGate = {})
        : modelGate(std::move(modelGate)), cards_(std::move(cards)) {}

    // Passed by every creation of a card's model, on the thread that creates it.
    const std::shared_ptr<Gate> modelGate;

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

    QByteArray readVolumeLabel(const QByteArray& mountPoint) override {
        for (const FakeCard& card : cards_->get()) {
            if (card.path == mountPoint) {
                return card.bootLabel;
            }
        }
        return {};
    }

    DeviceModel* createDeviceModel(const QByteArray& mountPoint) override {
        if (modelGate) {
            modelGate->pass();
        }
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
