// The pipeline registry: lens geometry seeded from the local store, replacement of a stream's
// producer by a later import (the old pipeline is ended for good), terminate.
#include "messagecapture.h"
#include "sitefixture.h"
#include "testclip.h"
#include "waituntil.h"

#include "video/cameraspecs.h"
#include "video/producer.h"

#include <QTest>

#include <gtest/gtest.h>

using sitefixture::makeObject;

namespace {

constexpr int kWaitMs = 30000;

// Stored geometry: fov 185 with a centre in fractions of a pixel and no radius; and a row of zeros.
const QStringList kStore = {
    "INSERT INTO streams(serialGateway, serial, centerX, centerY, radius, fov, active) VALUES "
    "('G1', 'FISH', 480.9, 320.2, 0, 185, 1), ('G1', 'ZERO', 0, 0, 0, 0, 0)",
};

// A 20 s 320x240 H.264 file, made once per process.
QString videoFile()
{
    return testclip::make(QStringLiteral("long.ts"), QStringLiteral("320x240"), 25, 20);
}

class ProducersManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        sitefixture::createServices(kStore);
        manager = ProducersManager::instance();
        RepoConsumers::instance()->clear();
        RepoObjects::instance()->clear();
    }
    void TearDown() override
    {
        manager->terminate();
        // Let queued teardowns finish on the worker before the process moves on.
        std::atomic<bool> drained{false};
        QMetaObject::invokeMethod(LiveViewController::instance(), [&drained] { drained = true; }, Qt::QueuedConnection);
        EXPECT_TRUE(fakes::waitUntil([&] { return drained.load(); }, kWaitMs));
    }

    // A gateway with these streams (id, serial, settings), as one import.
    void importStreams(const QList<std::tuple<QString, QString, QHash<QString, QString>>> &streams)
    {
        QList<std::shared_ptr<Object>> objects{makeObject("1", Object::TypeGateway, "G1", QString(), "G1",
                                                          {{"host", "127.0.0.1"}})};
        for (const auto &[id, serial, settings] : streams)
            objects << makeObject(id, Object::TypeStream, serial, "1", serial, settings);
        RepoObjects::instance()->clear();
        RepoObjects::instance()->addObjects(objects);
        for (const auto &[id, serial, settings] : streams)
            manager->createProducer(id);
    }

    std::shared_ptr<Producer> startedProducer(const QString &id)
    {
        std::shared_ptr<Producer> p = manager->producer(id);
        EXPECT_NE(p, nullptr);
        if (p == nullptr)
            return p;
        p->setWatchdogInterval(1000);
        EXPECT_TRUE(p->start());
        EXPECT_TRUE(fakes::waitUntil([&] { return p->isRunning() && p->isPlaying(); }, kWaitMs));
        return p;
    }

    ProducersManager *manager = nullptr;
};

}  // namespace

TEST_F(ProducersManagerTest, LensGeometryComesFromTheStoreThenFromTheSettings)
{
    struct Case {
        const char *serial;
        QHash<QString, QString> settings;
        double fov, radius;
        int centerX, centerY;
    };
    const Case cases[] = {
        // Stored values win (truncated toward zero); the missing radius comes from the setting.
        {"FISH", {{"radius", "400"}, {"centerx", "10"}, {"centery", "11"}, {"fov", "170"}}, 185.0, 400.0, 480, 320},
        // Stored zeros seed nothing: every value comes from the settings, fov 180 without one.
        {"ZERO", {{"radius", "300"}, {"centerx", "100"}, {"centery", "50"}}, 180.0, 300.0, 100, 50},
        // No stored row at all.
        {"NONE", {{"fov", "190"}}, 190.0, 0.0, 0, 0},
    };
    for (const Case &c : cases) {
        importStreams({{"2", c.serial, c.settings}});
        std::shared_ptr<Producer> p = manager->producer("2");
        ASSERT_NE(p, nullptr) << c.serial;
        CameraSpecs *cs = p->cameraSpecs();
        EXPECT_EQ(cs->fov(), c.fov) << c.serial;
        EXPECT_EQ(cs->radius(), c.radius) << c.serial;
        EXPECT_EQ(cs->centerX(), c.centerX) << c.serial;
        EXPECT_EQ(cs->centerY(), c.centerY) << c.serial;
        EXPECT_EQ(p->objectId(), "2");
        EXPECT_FALSE(p->isRunning()) << "a producer is made, not started";
        EXPECT_EQ(QQmlEngine::objectOwnership(p.get()), QQmlEngine::CppOwnership);
    }
}

TEST_F(ProducersManagerTest, ALaterImportReplacesTheProducersAndEndsTheOldPipelines)
{
    importStreams({{"2", "S2", {{"url", videoFile()}}}, {"3", "S3", {{"url", videoFile()}}}});
    EXPECT_EQ(manager->size(), 2);
    std::shared_ptr<Producer> old = startedProducer("2");
    ASSERT_NE(old, nullptr);
    ASSERT_NE(old->pipeline(), nullptr);
    std::weak_ptr<Producer> idleOld = manager->producer("3");

    // The next tree holds stream 2 only; stream 3's id stays registered.
    importStreams({{"2", "S2", {{"url", videoFile()}}}});
    EXPECT_EQ(manager->size(), 2);
    std::shared_ptr<Producer> fresh = manager->producer("2");
    ASSERT_NE(fresh, nullptr);
    EXPECT_NE(fresh, old);
    EXPECT_EQ(manager->producerByObjId("2"), fresh.get());
    EXPECT_FALSE(fresh->isRunning());

    // The replaced pipeline goes down and stays down, whoever still holds its producer.
    EXPECT_TRUE(old->isRetired());
    EXPECT_EQ(old->pipeline(), nullptr);
    EXPECT_TRUE(fakes::waitUntil([&] { return !old->isRunning(); }, kWaitMs));
    MessageCapture capture;
    EXPECT_FALSE(old->start());
    EXPECT_FALSE(capture.matching("replaced by a newer import").isEmpty());
    EXPECT_FALSE(idleOld.expired());  // not replaced: stream 3 was not imported again

    // The new producer of the stream plays.
    std::shared_ptr<Producer> started = startedProducer("2");
    EXPECT_EQ(started, fresh);
}

TEST_F(ProducersManagerTest, TerminateEndsTheRunningPipelinesOnlyAndEmptiesTheRegistry)
{
    importStreams({{"2", "S2", {{"url", videoFile()}}}, {"3", "S3", {{"url", videoFile()}}}});
    std::shared_ptr<Producer> running = startedProducer("2");
    std::shared_ptr<Producer> idle = manager->producer("3");
    MessageCapture capture;
    manager->terminate();
    EXPECT_EQ(manager->size(), 0);
    EXPECT_TRUE(capture.matching("terminate a not-running stream").isEmpty());
    EXPECT_TRUE(fakes::waitUntil([&] { return !running->isRunning(); }, kWaitMs));
    EXPECT_FALSE(idle->isRunning());

    MessageCapture lookups;
    EXPECT_EQ(manager->producer("2"), nullptr);
    EXPECT_EQ(manager->producerByObjId("2"), nullptr);
    EXPECT_EQ(lookups.matching("m_p->producerById.contains(idObj)").size(), 2);
}
