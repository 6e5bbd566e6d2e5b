// Views and their parameters: FisheyeSpecs, Consumer (bound to a real producer of the registry,
// presenting on a recording surface) and the view repository under QAbstractItemModelTester.
#include "messagecapture.h"
#include "sitefixture.h"
#include "waituntil.h"

#include "video/consumer.h"
#include "video/fisheyespecs.h"
#include "video/producer.h"
#include "video/streamviewsmodel.h"

#include <QAbstractItemModelTester>
#include <QAbstractVideoSurface>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QTest>
#include <QVideoSurfaceFormat>

#include <gtest/gtest.h>

#include <ctime>
#include <thread>

using sitefixture::makeObject;

namespace {

// A surface that records what the view asks of it. It grants BGR32 only (or nothing at all).
class RecordingSurface : public QAbstractVideoSurface
{
public:
    QList<QVideoFrame::PixelFormat> supportedPixelFormats(QAbstractVideoBuffer::HandleType type) const override
    {
        if (refuseAll || type != QAbstractVideoBuffer::NoHandle)
            return {};
        return {QVideoFrame::Format_BGR32};
    }
    bool start(const QVideoSurfaceFormat &format) override
    {
        events << QStringLiteral("start %1x%2").arg(format.frameWidth()).arg(format.frameHeight());
        startedWith = format;
        return QAbstractVideoSurface::start(format);
    }
    void stop() override
    {
        events << QStringLiteral("stop");
        QAbstractVideoSurface::stop();
    }
    bool present(const QVideoFrame &frame) override
    {
        events << QStringLiteral("present %1x%2").arg(frame.width()).arg(frame.height());
        return true;
    }

    bool refuseAll = false;
    QStringList events;
    QVideoSurfaceFormat startedWith;
};

QVideoFrame frameOf(int w, int h)
{
    return QVideoFrame(w * h * 4, QSize(w, h), w * 4, QVideoFrame::Format_BGR32);
}

// Gateway G1 with streams S1 (id 2) and S2 (id 3), each with its producer. No url: nothing starts.
class ViewTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        sitefixture::createServices();
        RepoConsumers::instance()->clear();
        RepoObjects::instance()->clear();
        gw = makeObject("1", Object::TypeGateway, "G1");
        s1 = makeObject("2", Object::TypeStream, "S1", "1");
        s2 = makeObject("3", Object::TypeStream, "S2", "1");
        RepoObjects::instance()->addObjects({gw, s1, s2});
        ProducersManager::instance()->createProducer("2");
        ProducersManager::instance()->createProducer("3");
    }

    static std::shared_ptr<Consumer> view(const QString &idObj, const QString &name = QStringLiteral("v"))
    {
        auto c = std::make_shared<Consumer>();
        QQmlEngine::setObjectOwnership(c.get(), QQmlEngine::CppOwnership);
        c->setName(name);
        c->setObjectId(idObj);
        return c;
    }

    std::shared_ptr<Object> gw, s1, s2;
};

}  // namespace

TEST(FisheyeSpecs, DefaultsNotifyOnEveryWriteAndResetEmitsAll)
{
    FisheyeSpecs specs;
    EXPECT_EQ(specs.ratio(), 1.0);
    EXPECT_EQ(specs.roll(), 0.0);
    EXPECT_EQ(specs.tilt(), 0.0);
    EXPECT_EQ(specs.pan(), 0.0);
    EXPECT_EQ(specs.fov(), 30.0);

    QSignalSpy ratio(&specs, &FisheyeSpecs::ratioChanged), roll(&specs, &FisheyeSpecs::rollChanged),
        tilt(&specs, &FisheyeSpecs::tiltChanged), pan(&specs, &FisheyeSpecs::panChanged),
        fov(&specs, &FisheyeSpecs::fovChanged);
    {
        MessageCapture capture;
        specs.setRatio(16.0 / 9.0);
        specs.setRatio(16.0 / 9.0);
        EXPECT_EQ(capture.matching("ratio:"), QStringList({"ratio: 1.777778", "ratio: 1.777778"}));
    }
    // The same value again still notifies; any value is stored as it is.
    specs.setFov(30.0);
    specs.setFov(-5.0);
    specs.setRoll(0.0);
    EXPECT_EQ(specs.fov(), -5.0);
    EXPECT_EQ(ratio.count(), 2);
    EXPECT_EQ(fov.count(), 2);
    EXPECT_EQ(roll.count(), 1);

    FisheyeSpecs fresh;
    QSignalSpy all[] = {{&fresh, &FisheyeSpecs::ratioChanged}, {&fresh, &FisheyeSpecs::rollChanged},
                        {&fresh, &FisheyeSpecs::tiltChanged},  {&fresh, &FisheyeSpecs::panChanged},
                        {&fresh, &FisheyeSpecs::fovChanged}};
    MessageCapture capture;
    fresh.reset();
    for (const QSignalSpy &spy : all)
        EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(capture.matching("ratio:"), QStringList({"ratio: 1.000000"}));
    specs.reset();
    EXPECT_EQ(specs.fov(), 30.0);
    EXPECT_EQ(specs.ratio(), 1.0);
}

TEST_F(ViewTest, FirstFrameNegotiatesSameSizeGoesStraightToTheSurfaceNewSizeRenegotiates)
{
    auto c = view("2");
    RecordingSurface surface;
    // Set before any frame: nothing to start yet.
    c->setVideoSurface(&surface);
    EXPECT_TRUE(surface.events.isEmpty());

    MessageCapture capture;
    c->onNewVideoContentReceived(frameOf(320, 240));
    c->onNewVideoContentReceived(frameOf(320, 240));
    EXPECT_EQ(surface.events, QStringList({"start 320x240", "present 320x240", "present 320x240"}));
    EXPECT_EQ(surface.startedWith.pixelFormat(), QVideoFrame::Format_BGR32);
    EXPECT_EQ(surface.startedWith.handleType(), QAbstractVideoBuffer::NoHandle);

    surface.events.clear();
    c->onNewVideoContentReceived(frameOf(640, 480));
    EXPECT_EQ(surface.events, QStringList({"stop", "start 640x480", "present 640x480"}));
    EXPECT_EQ(capture.matching("Requested format:"),
              QStringList({"Requested format: w: 320, h: 240, fmt: 10", "Requested format: w: 640, h: 480, fmt: 10"}));
    EXPECT_EQ(capture.matching("Got format:").last(), "Got format: w: 640, h: 480, fmt: 10");

    // A surface that grants nothing is started all the same and still handed the frames; the
    // negotiation is not retried for frames of the same size.
    RecordingSurface refusing;
    refusing.refuseAll = true;
    auto other = view("3");
    other->setVideoSurface(&refusing);
    MessageCapture refusal;
    other->onNewVideoContentReceived(frameOf(100, 100));
    other->onNewVideoContentReceived(frameOf(100, 100));
    EXPECT_EQ(refusal.matching("m_format.isValid()").size(), 1);
    EXPECT_EQ(refusing.events, QStringList({"start -1x-1", "present 100x100", "present 100x100"}));
}

TEST_F(ViewTest, EveryOutputOfTheViewGetsEveryFrameAndTheSameSurfaceAgainIsNotStopped)
{
    auto c = view("2");
    RecordingSurface first, second;
    QSignalSpy changed(c.get(), &Consumer::videoSurfaceChanged);
    c->setVideoSurface(&first);
    c->onNewVideoContentReceived(frameOf(320, 240));
    ASSERT_TRUE(first.isActive());

    // The same surface: asked for the nearest format and started again, never stopped.
    first.events.clear();
    c->setVideoSurface(&first);
    EXPECT_EQ(first.events, QStringList({"start 320x240"}));

    // A second output (another layout cell, a detached window) shows the view too: the first
    // keeps its frames, both renegotiate a new size.
    first.events.clear();
    c->setVideoSurface(&second);
    EXPECT_EQ(c->videoSurface(), &second);
    c->onNewVideoContentReceived(frameOf(320, 240));
    c->onNewVideoContentReceived(frameOf(640, 360));
    const QStringList both = {"present 320x240", "stop", "start 640x360", "present 640x360"};
    EXPECT_EQ(first.events, both);
    EXPECT_EQ(second.events, QStringList{"start 320x240"} + both);
    EXPECT_EQ(changed.count(), 3);

    // The second output lets the view go (an output writes null while the view reads its
    // surface): it alone is stopped, the first goes on and is read again.
    first.events.clear();
    second.events.clear();
    c->setVideoSurface(nullptr);
    c->onNewVideoContentReceived(frameOf(640, 360));
    EXPECT_EQ(second.events, QStringList({"stop"}));
    EXPECT_EQ(first.events, QStringList({"present 640x360"}));
    EXPECT_EQ(c->videoSurface(), &first);

    // An output deleted without letting go is dropped; the others go on.
    {
        RecordingSurface third;
        c->setVideoSurface(&third);
        EXPECT_EQ(c->videoSurface(), &third);
    }
    EXPECT_EQ(c->videoSurface(), &first);
    first.events.clear();
    c->onNewVideoContentReceived(frameOf(640, 360));
    EXPECT_EQ(first.events, QStringList({"present 640x360"}));

    // The last one gone: frames go nowhere.
    c->setVideoSurface(nullptr);
    EXPECT_EQ(c->videoSurface(), nullptr);
    c->onNewVideoContentReceived(frameOf(640, 360));
    EXPECT_EQ(first.events, QStringList({"present 640x360", "stop"}));
}

// Qt's own VideoOutput: two outputs of one view, made and destroyed as the pages do.
TEST_F(ViewTest, TwoVideoOutputsOfOneViewEachKeepTheirSurfaceUntilTheyGo)
{
    auto c = view("2");
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData("import QtQuick 2.13\nimport QtMultimedia 5.13\n"
                      "Item { property QtObject view; width: 64; height: 36\n"
                      "  VideoOutput { anchors.fill: parent; source: parent.view } }",
                      QUrl());
    ASSERT_TRUE(component.isReady()) << component.errorString().toStdString();
    QVariantMap props{{"view", QVariant::fromValue<QObject *>(c.get())}};
    std::unique_ptr<QObject> a(component.createWithInitialProperties(props));
    ASSERT_TRUE(a);
    QAbstractVideoSurface *surfaceA = c->videoSurface();
    ASSERT_NE(surfaceA, nullptr);
    std::unique_ptr<QObject> b(component.createWithInitialProperties(props));
    ASSERT_TRUE(b);
    QAbstractVideoSurface *surfaceB = c->videoSurface();
    ASSERT_NE(surfaceB, nullptr);
    EXPECT_NE(surfaceA, surfaceB);

    c->onNewVideoContentReceived(frameOf(64, 36));
    EXPECT_TRUE(surfaceA->isActive());
    EXPECT_TRUE(surfaceB->isActive());

    // The latest output goes first: the view reads the other surface, which stays started.
    b.reset();
    EXPECT_EQ(c->videoSurface(), surfaceA);
    c->onNewVideoContentReceived(frameOf(64, 36));
    EXPECT_TRUE(surfaceA->isActive());

    // The other way round too.
    b.reset(component.createWithInitialProperties(props));
    a.reset();
    EXPECT_NE(c->videoSurface(), nullptr);
    EXPECT_NE(c->videoSurface(), surfaceA);
    c->onNewVideoContentReceived(frameOf(64, 36));
    EXPECT_TRUE(c->videoSurface()->isActive());
    b.reset();
    EXPECT_EQ(c->videoSurface(), nullptr);
    c->onNewVideoContentReceived(frameOf(64, 36));
}

TEST_F(ViewTest, StartTwiceConnectsOnceAndFramesOfTheProducerReachTheSurface)
{
    auto c = view("2");
    Producer *producer = c->producer();
    ASSERT_NE(producer, nullptr);
    EXPECT_EQ(producer, ProducersManager::instance()->producerByObjId("2"));
    RecordingSurface surface;
    c->setVideoSurface(&surface);
    QSignalSpy running(c.get(), &Consumer::isRunningChanged);

    MessageCapture capture;
    c->start();
    c->start();
    EXPECT_EQ(capture.matching("Connected"), QStringList({"Connected"}));
    EXPECT_EQ(running.count(), 1);
    EXPECT_TRUE(c->isRunning());

    // Frames come from a streaming thread: queued to this one.
    std::thread streaming([producer] { emit producer->newFrameArrived(frameOf(8, 8)); });
    streaming.join();
    EXPECT_TRUE(fakes::waitUntil([&] { return surface.events.contains("present 8x8"); }, 5000));
    EXPECT_EQ(surface.events.count("present 8x8"), 1);

    c->stop();
    c->stop();
    EXPECT_EQ(capture.matching("Disconnected").size(), 1);
    EXPECT_EQ(running.count(), 2);
    emit producer->newFrameArrived(frameOf(8, 8));
    EXPECT_EQ(surface.events.count("present 8x8"), 1);
}

TEST_F(ViewTest, DestroyingARunningViewEmitsIsRunningChangedOnce)
{
    auto c = view("2");
    c->start();
    int changes = 0;
    QObject::connect(c.get(), &Consumer::isRunningChanged, [&changes] { ++changes; });
    c.reset();
    EXPECT_EQ(changes, 1);

    auto stopped = view("2", "w");
    QObject::connect(stopped.get(), &Consumer::isRunningChanged, [&changes] { ++changes; });
    stopped.reset();
    EXPECT_EQ(changes, 1);
}

TEST_F(ViewTest, AViewShownInTwoPlacesRunsUntilBothHaveStoppedIt)
{
    auto c = view("2");
    Producer *producer = c->producer();
    ASSERT_NE(producer, nullptr);
    RecordingSurface surface;
    c->setVideoSurface(&surface);
    QSignalSpy running(c.get(), &Consumer::isRunningChanged);
    MessageCapture capture;

    // Two places start it; the first to go leaves the frames flowing.
    c->start();
    c->start();
    c->stop();
    EXPECT_TRUE(c->isRunning());
    emit producer->newFrameArrived(frameOf(8, 8));
    EXPECT_EQ(surface.events.count("present 8x8"), 1);
    c->stop();
    EXPECT_FALSE(c->isRunning());
    emit producer->newFrameArrived(frameOf(8, 8));
    EXPECT_EQ(surface.events.count("present 8x8"), 1);
    // A stop too many changes nothing, and the next start counts from one again.
    c->stop();
    c->start();
    EXPECT_TRUE(c->isRunning());
    c->stop();
    EXPECT_FALSE(c->isRunning());
    EXPECT_EQ(running.count(), 4);
    EXPECT_EQ(capture.matching("Connected").size(), 2);
    EXPECT_EQ(capture.matching("Disconnected").size(), 2);

    // The repository's shutdown stops it however many places started it.
    RepoConsumers::instance()->clear();
    RepoConsumers::instance()->addDefaultView("2");
    Consumer *shown = RepoConsumers::instance()->consumerByObjAndName("2", "default");
    ASSERT_NE(shown, nullptr);
    shown->start();
    shown->start();
    RepoConsumers::instance()->terminate();
    EXPECT_FALSE(shown->isRunning());
    shown->start();
    shown->stop();
    EXPECT_FALSE(shown->isRunning());
}

TEST_F(ViewTest, AProducerErrorReachesOnlyTheRunningViewsOfThatProducerAsProducerStopped)
{
    auto running = view("2", "a");
    auto idle = view("2", "b");
    auto otherStream = view("3", "a");
    running->start();
    otherStream->start();
    QSignalSpy runningErrors(running.get(), &Consumer::errorOccured);
    QSignalSpy idleErrors(idle.get(), &Consumer::errorOccured);
    QSignalSpy otherErrors(otherStream.get(), &Consumer::errorOccured);

    Producer *producer = running->producer();
    std::thread streaming([producer] { emit producer->errorOccured(QStringLiteral("GST Internal")); });
    streaming.join();
    ASSERT_TRUE(runningErrors.wait(5000));
    EXPECT_EQ(runningErrors.takeFirst().at(0).toString(), "Producer stopped");
    QCoreApplication::processEvents();
    EXPECT_EQ(idleErrors.count(), 0);
    EXPECT_EQ(otherErrors.count(), 0);

    // Bound to the second stream: the first stream's producer no longer reaches it.
    QSignalSpy producerChanged(running.get(), &Consumer::producerChanged);
    running->setObjectId("3");
    EXPECT_EQ(producerChanged.count(), 1);
    emit producer->errorOccured(QStringLiteral("GST Internal"));
    EXPECT_EQ(runningErrors.count(), 0);
    emit ProducersManager::instance()->producerByObjId("3")->errorOccured(QStringLiteral("x"));
    EXPECT_EQ(runningErrors.count(), 1);
    EXPECT_EQ(otherErrors.count(), 1);

    // The same id again binds nothing anew.
    QSignalSpy idChanged(running.get(), &Consumer::objectIdChanged);
    running->setObjectId("3");
    EXPECT_EQ(idChanged.count(), 0);
    EXPECT_EQ(producerChanged.count(), 1);
}

// The producer keeps a list of its views: one that ends leaves it, also with an error already
// queued to it, and the others are still told.
TEST_F(ViewTest, AViewThatEndsIsNoLongerToldOfTheProducersErrorsEvenOneAlreadyQueued)
{
    auto staying = view("2", "a");
    auto leaving = view("2", "b");
    auto ended = view("2", "c");
    for (const auto &c : {staying, leaving, ended})
        c->start();
    Producer *producer = staying->producer();
    std::weak_ptr<Consumer> endedHeld = ended, leavingHeld = leaving;
    ended.reset();
    ASSERT_TRUE(endedHeld.expired());
    QSignalSpy stayingErrors(staying.get(), &Consumer::errorOccured);
    std::thread streaming([producer] { emit producer->errorOccured(QStringLiteral("GST Internal")); });
    streaming.join();
    leaving.reset();
    ASSERT_TRUE(leavingHeld.expired());
    ASSERT_TRUE(stayingErrors.wait(5000));
    QCoreApplication::processEvents();
    EXPECT_EQ(stayingErrors.count(), 1);
    // On the views' own thread they are told at once.
    emit producer->errorOccured(QStringLiteral("GST Internal"));
    EXPECT_EQ(stayingErrors.count(), 2);
}

// Views come and go in any order: now and then the producer closes the holes of its list, and the
// views that stay move to new places. A view that moved leaves the list all the same, whether it
// ends or turns to another stream, and after each change an error reaches exactly the views still
// bound.
TEST_F(ViewTest, ViewsThatMovedInTheProducersListStillLeaveIt)
{
    constexpr int kViews = 8;
    std::vector<std::shared_ptr<Consumer>> views;
    std::vector<std::unique_ptr<QSignalSpy>> errors;
    for (int i = 0; i < kViews; ++i) {
        views.push_back(view("2", QStringLiteral("v%1").arg(i)));
        views.back()->start();
        errors.push_back(std::make_unique<QSignalSpy>(views.back().get(), &Consumer::errorOccured));
    }
    Producer *producer = views.front()->producer();
    ASSERT_NE(producer, nullptr);

    // The list is closed up once more than half of it are holes: after the fifth view leaves, the
    // last three move to the front; after the seventh, the last one moves again.
    enum class Leaves { Ending, ForTheOtherStream };
    const std::pair<int, Leaves> order[] = {
        {1, Leaves::ForTheOtherStream},
        {2, Leaves::Ending},
        {3, Leaves::ForTheOtherStream},
        {4, Leaves::Ending},
        {0, Leaves::Ending},
        {6, Leaves::ForTheOtherStream},
        {5, Leaves::Ending},
        {7, Leaves::Ending},
    };
    std::vector<bool> bound(kViews, true);  // the view is still one of the producer's
    std::vector<int> told(kViews, 0);       // errors the view has been told of
    for (const auto &[leaving, how] : order) {
        if (how == Leaves::Ending) {
            errors[size_t(leaving)].reset();
            views[size_t(leaving)].reset();
        } else {
            views[size_t(leaving)]->setObjectId("3");
        }
        bound[size_t(leaving)] = false;

        emit producer->errorOccured(QStringLiteral("GST Internal"));
        for (size_t i = 0; i < size_t(kViews); ++i) {
            if (views[i] == nullptr)
                continue;
            told[i] += bound[i] ? 1 : 0;
            EXPECT_EQ(errors[i]->count(), told[i]) << "view " << i << " after view " << leaving << " left";
        }
    }
}

TEST_F(ViewTest, AViewOfAStreamWithoutPipelineRunsWithoutFrames)
{
    auto lonely = makeObject("4", Object::TypeStream, "S4", "1");
    RepoObjects::instance()->clear();
    RepoObjects::instance()->addObjects({gw, s1, s2, lonely});  // no producer was made for "4"
    MessageCapture capture;
    auto c = view("4");
    EXPECT_EQ(c->producer(), nullptr);
    c->start();
    EXPECT_TRUE(c->isRunning());
    EXPECT_TRUE(capture.matching("Connected").isEmpty());
    EXPECT_FALSE(capture.matching("producer != nullptr").isEmpty());
}

// --- the view repository -----------------------------------------------------------------------------

class RepoConsumersTest : public ViewTest
{
protected:
    void SetUp() override
    {
        ViewTest::SetUp();
        repo = RepoConsumers::instance();
        tester = std::make_unique<QAbstractItemModelTester>(repo, QAbstractItemModelTester::FailureReportingMode::Fatal);
    }
    void TearDown() override { tester.reset(); }

    QVariant roleOf(int row, int role) { return repo->data(repo->index(row, 0), role); }

    RepoConsumers *repo = nullptr;
    std::unique_ptr<QAbstractItemModelTester> tester;
};

TEST_F(RepoConsumersTest, DefaultViewIsActiveAndPlainANewViewStartsInactiveRowsInOrderOfAddition)
{
    QStringList rowsAtSignal;
    // The repository outlives the test: the connection ends with it.
    QObject connection;
    QObject::connect(repo, &RepoConsumers::newConsumerAdded, &connection,
                     [&](Consumer *c) { rowsAtSignal << QStringLiteral("%1:%2").arg(repo->numConsumers()).arg(c->name()); });
    MessageCapture capture;
    repo->addDefaultView("2");
    EXPECT_TRUE(repo->addNewView("2", "fish", Consumer::ProfileFisheye));
    repo->addDefaultView("3");
    EXPECT_EQ(rowsAtSignal, QStringList({"1:default", "2:fish", "3:default"}));

    ASSERT_EQ(repo->rowCount(), 3);
    EXPECT_EQ(roleOf(0, RepoConsumers::CsmNameRole), "default");
    EXPECT_EQ(roleOf(0, RepoConsumers::CsmIsActiveRole), true);
    EXPECT_EQ(repo->consumerAtIndex(0)->profile(), Consumer::ProfileNormal);
    EXPECT_EQ(roleOf(1, RepoConsumers::CsmNameRole), "fish");
    EXPECT_EQ(roleOf(1, RepoConsumers::CsmIsActiveRole), false);
    EXPECT_EQ(repo->consumerAtIndex(1)->profile(), Consumer::ProfileFisheye);
    EXPECT_EQ(roleOf(2, RepoConsumers::CsmObjectIdRole), "3");
    EXPECT_EQ(roleOf(2, RepoConsumers::CsmObjectIsActiveRole), false);
    EXPECT_EQ(roleOf(2, RepoConsumers::CsmObjectInstRole).value<Object *>(), s2.get());
    EXPECT_EQ(roleOf(1, RepoConsumers::CsmInstRole).value<Consumer *>(), repo->consumerByObjAndName("2", "fish"));
    EXPECT_EQ(roleOf(1, RepoConsumers::CsmIsDetachedRole), false);
    EXPECT_EQ(repo->consumer("3", "default").get(), repo->consumerAtIndex(2));

    const QHash<int, QByteArray> roles = repo->roleNames();
    EXPECT_EQ(roles.value(257), "csmName");
    EXPECT_EQ(roles.value(263), "csmInst");
    EXPECT_EQ(roles.size(), 7);

    // A profile out of range is reported and stored; addNewView still answers true.
    EXPECT_TRUE(repo->addNewView("3", "odd", 2));
    EXPECT_FALSE(capture.matching("profile>=0 && profile<Consumer::ProfileCount").isEmpty());
    EXPECT_TRUE(capture.matching("ASSERTION FAILED").filter("hasConsumerWithName").isEmpty());
}

TEST_F(RepoConsumersTest, DuplicateNamesAreReportedAndAddedAllTheSameTwoStreamsMayShareAName)
{
    repo->addDefaultView("2");
    repo->addDefaultView("3");  // the same name on another stream: no complaint
    MessageCapture capture;
    auto again = view("2", "default");
    repo->addConsumer(again);
    for (const char *check : {"!hasConsumerWithName(idObj, consumer->name())", "!consumerNames.contains(consumer->name())",
                              "!consumerByName.contains(consumer->name())"})
        EXPECT_EQ(capture.matching(check).size(), 1) << check;
    EXPECT_EQ(capture.matching("ASSERTION FAILED").size(), 3) << capture.messages().join('\n').toStdString();
    EXPECT_EQ(repo->numConsumers(), 3);
    EXPECT_EQ(repo->consumerByObjAndName("2", "default"), again.get());
    EXPECT_TRUE(repo->hasConsumerWithName("2", "default"));
    EXPECT_FALSE(repo->hasConsumerWithName("2", "other"));
    EXPECT_FALSE(repo->hasConsumerWithName("9", "default"));
    EXPECT_EQ(repo->consumerByObjAndName("9", "default"), nullptr);
}

TEST_F(RepoConsumersTest, FlagChangesUpdateOnlyTheirRowAndRole)
{
    repo->addDefaultView("2");
    repo->addNewView("2", "second", 0);
    repo->addDefaultView("3");
    QSignalSpy changed(repo, &QAbstractItemModel::dataChanged);
    auto rowAndRoles = [&changed] {
        QStringList out;
        for (const QList<QVariant> &args : changed) {
            QStringList roles;
            for (int r : args.at(2).value<QVector<int>>())
                roles << QString::number(r);
            out << QStringLiteral("%1:%2").arg(args.at(0).toModelIndex().row()).arg(roles.join(','));
        }
        changed.clear();
        return out;
    };

    repo->consumerAtIndex(1)->setIsActive(true);
    EXPECT_EQ(rowAndRoles(), QStringList({"1:261"}));
    repo->consumerAtIndex(1)->setIsDetached(true);
    EXPECT_EQ(rowAndRoles(), QStringList({"1:262"}));
    repo->consumerAtIndex(1)->setIsDetached(true);
    EXPECT_TRUE(rowAndRoles().isEmpty());
    // The stream's own flag: every view of that stream, no other.
    s1->setIsActive(true);
    EXPECT_EQ(rowAndRoles(), QStringList({"0:259", "1:259"}));
    EXPECT_EQ(roleOf(0, RepoConsumers::CsmObjectIsActiveRole), true);
}

// A receiver of the stream's change may empty everything, down to the stream's last owner: the
// rows are not told any more, and the stream ends once its change is over.
TEST_F(RepoConsumersTest, AReceiverThatLetsTheStreamGoDuringItsChangeEndsTheRowUpdates)
{
    repo->addDefaultView("2");
    repo->addNewView("2", "second", 0);
    QSignalSpy viewRows(repo, &QAbstractItemModel::dataChanged);
    QSignalSpy objectRows(RepoObjects::instance(), &QAbstractItemModel::dataChanged);
    Object *stream = s1.get();
    std::weak_ptr<Object> held = s1;
    QObject context;
    bool endedDuringChange = true;
    QObject::connect(stream, &Object::isActiveChanged, &context, [&] {
        repo->clear();
        ProducersManager::instance()->terminate();
        RepoObjects::instance()->clear();
        s1.reset();
        endedDuringChange = held.expired();
    });
    stream->setIsActive(!stream->isActive());
    EXPECT_FALSE(endedDuringChange);
    EXPECT_TRUE(held.expired());
    EXPECT_EQ(viewRows.count(), 0);
    EXPECT_EQ(objectRows.count(), 0);
}

TEST_F(RepoConsumersTest, ClearResetsOnceDropsTheViewsAndForgetsTheNames)
{
    repo->addDefaultView("2");
    repo->addNewView("3", "x", 1);
    std::weak_ptr<Consumer> held = repo->consumer("2", "default");
    QSignalSpy reset(repo, &QAbstractItemModel::modelReset);
    QSignalSpy removed(repo, &QAbstractItemModel::rowsRemoved);
    QSignalSpy dataChanged(repo, &QAbstractItemModel::dataChanged);
    repo->clear();
    EXPECT_EQ(reset.count(), 1);
    EXPECT_EQ(removed.count(), 0);
    EXPECT_EQ(repo->rowCount(), 0);
    EXPECT_TRUE(held.expired());
    EXPECT_FALSE(repo->hasConsumerWithName("2", "default"));
    EXPECT_EQ(repo->consumerByObjAndName("3", "x"), nullptr);
    // The rows' connections went with them.
    s1->setIsActive(!s1->isActive());
    EXPECT_EQ(dataChanged.count(), 0);
}

TEST_F(RepoConsumersTest, UnknownRoleAndRowsOutsideTheListGiveNothing)
{
    repo->addDefaultView("2");
    MessageCapture capture;
    EXPECT_FALSE(roleOf(0, 300).isValid());
    EXPECT_EQ(capture.matching("Should not reach").size(), 1);
    EXPECT_EQ(repo->consumerAtIndex(5), nullptr);
    EXPECT_EQ(repo->consumerAtIndex(-1), nullptr);
}

TEST_F(RepoConsumersTest, TerminateStopsTheRunningViewsOnly)
{
    repo->addDefaultView("2");
    repo->addNewView("2", "b", 0);
    repo->consumerAtIndex(0)->start();
    QSignalSpy first(repo->consumerAtIndex(0), &Consumer::isRunningChanged);
    QSignalSpy second(repo->consumerAtIndex(1), &Consumer::isRunningChanged);
    repo->terminate();
    EXPECT_EQ(first.count(), 1);
    EXPECT_EQ(second.count(), 0);
    EXPECT_FALSE(repo->consumerAtIndex(0)->isRunning());
    repo->terminate();
    EXPECT_EQ(first.count(), 1);
    EXPECT_EQ(repo->numConsumers(), 2);
}

TEST_F(RepoConsumersTest, ABulkAddIsOneResetAndAnnouncesTheViewsAfterIt)
{
    repo->addDefaultView("2");
    QSignalSpy reset(repo, &QAbstractItemModel::modelReset);
    QSignalSpy inserted(repo, &QAbstractItemModel::rowsInserted);
    QStringList announced;
    QObject connection;  // the connection ends with the test
    QObject::connect(repo, &RepoConsumers::newConsumerAdded, &connection, [&](Consumer *c) {
        // Announced once every row of the bulk exists.
        announced << QStringLiteral("%1:%2:%3").arg(c->objectId(), c->name()).arg(repo->numConsumers());
    });
    repo->beginBulkAdd();
    repo->addNewView("2", "b", 0);
    repo->addDefaultView("3");
    EXPECT_TRUE(announced.isEmpty());
    repo->endBulkAdd();
    EXPECT_EQ(reset.count(), 1);
    EXPECT_EQ(inserted.count(), 0);
    EXPECT_EQ(announced, QStringList({"2:b:3", "3:default:3"}));
    EXPECT_EQ(repo->consumerAtIndex(2)->objectId(), "3");

    // Emptied within a bulk: still one reset, and nothing announced of what was dropped.
    repo->beginBulkAdd();
    repo->addNewView("3", "gone", 0);
    repo->clear();
    repo->addDefaultView("2");
    repo->endBulkAdd();
    EXPECT_EQ(reset.count(), 2);
    EXPECT_EQ(repo->numConsumers(), 1);
    EXPECT_EQ(announced.last(), "2:default:1");
    EXPECT_EQ(announced.size(), 3);
}

// The views of one stream as the tree lists them under it: its own views only, in order, with
// their changes at their place in that list, and an import's views as one reset.
TEST_F(RepoConsumersTest, AStreamsViewListHoldsItsOwnViewsAndFollowsThem)
{
    repo->addDefaultView("2");
    repo->addDefaultView("3");
    StreamViewsModel views;
    QAbstractItemModelTester viewsTester(&views, QAbstractItemModelTester::FailureReportingMode::Fatal);
    views.setStreamId("2");
    EXPECT_EQ(views.roleNames(), repo->roleNames());
    QSignalSpy counted(&views, &StreamViewsModel::countChanged);
    QSignalSpy changed(&views, &QAbstractItemModel::dataChanged);
    auto names = [&] {
        QStringList out;
        for (int i = 0; i < views.rowCount(); ++i)
            out << views.data(views.index(i), RepoConsumers::CsmNameRole).toString();
        return out;
    };
    EXPECT_EQ(names(), QStringList({"default"}));

    repo->addNewView("3", "other", Consumer::ProfileNormal);
    EXPECT_EQ(names(), QStringList({"default"}));
    EXPECT_EQ(counted.count(), 0);
    repo->addNewView("2", "wide", Consumer::ProfileNormal);
    EXPECT_EQ(names(), QStringList({"default", "wide"}));
    EXPECT_EQ(views.property("count").toInt(), 2);
    EXPECT_EQ(counted.count(), 1);

    repo->consumerByObjAndName("3", "other")->setIsActive(true);
    EXPECT_EQ(changed.count(), 0);
    repo->consumerByObjAndName("2", "wide")->setIsActive(true);
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed[0][0].value<QModelIndex>().row(), 1);
    EXPECT_TRUE(views.data(views.index(1), RepoConsumers::CsmIsActiveRole).toBool());

    QSignalSpy reset(&views, &QAbstractItemModel::modelReset);
    repo->clear();
    EXPECT_EQ(views.rowCount(), 0);
    repo->beginBulkAdd();
    repo->addDefaultView("3");
    repo->addDefaultView("2");
    repo->addNewView("3", "x", Consumer::ProfileNormal);
    repo->addNewView("2", "b", Consumer::ProfileNormal);
    repo->endBulkAdd();
    EXPECT_EQ(reset.count(), 2);
    EXPECT_EQ(names(), QStringList({"default", "b"}));
    EXPECT_EQ(views.data(views.index(1), RepoConsumers::CsmInstRole).value<Consumer *>(),
              repo->consumerByObjAndName("2", "b"));

    views.setStreamId("3");
    EXPECT_EQ(names(), QStringList({"default", "x"}));
}

// A local store of 300,000 views of one stream (96 MB) once froze the sign-in for minutes: every
// view added looked through the names of all the stream's views before it. All of them load, in
// order and each under its name, within the test's time-out.
TEST_F(RepoConsumersTest, ThreeHundredThousandViewsOfOneStreamAreAllAdded)
{
    constexpr int kViews = 300000;
    // Adding them is linear and takes this thread a few seconds at most, under AddressSanitizer on
    // a loaded machine too (its own CPU time: other processes do not count); a look through the
    // stream's views for each view added passes the bound long before the last one.
    constexpr double kCpuSecondsAllowed = 20;
    auto cpuSeconds = [] {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
    };
    tester.reset();  // the model tester would look at every row after the reset
    const double start = cpuSeconds();
    repo->beginBulkAdd();
    repo->addDefaultView("2");
    for (int i = 1; i < kViews; ++i) {
        repo->addNewView("2", QStringLiteral("view %1").arg(i), Consumer::ProfileNormal);
        if (i % 1000 == 0 && cpuSeconds() - start > kCpuSecondsAllowed) {
            repo->endBulkAdd();
            repo->clear();
            FAIL() << "only " << i << " of " << kViews << " views added in " << kCpuSecondsAllowed << " s of CPU time";
        }
    }
    repo->endBulkAdd();
    ASSERT_EQ(repo->numConsumers(), kViews);
    for (int i : {1, 2, kViews / 2, kViews - 1}) {
        const QString name = QStringLiteral("view %1").arg(i);
        EXPECT_TRUE(repo->hasConsumerWithName("2", name)) << i;
        EXPECT_EQ(repo->consumerAtIndex(i)->name(), name);
        EXPECT_EQ(repo->consumerByObjAndName("2", name), repo->consumerAtIndex(i));
    }
    repo->clear();
    EXPECT_EQ(repo->numConsumers(), 0);
}
