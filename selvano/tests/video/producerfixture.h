#pragma once

// What the stream pipeline's tests share: the services a producer uses, made once per process with
// the live view controller on a thread of its own as the program runs it; a repository of one
// gateway and one stream; and waiting for the work queued on that thread.

#include "program/liveworker.h"
#include "treeobjects.h"
#include "waituntil.h"

#include "core/appsettings.h"
#include "core/utils.h"
#include "objects/object.h"
#include "objects/repoobjects.h"
#include "platform/zmqsrc.h"
#include "video/liveviewcontroller.h"

#include <QNetworkProxy>

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace producerfixture {

class ProducerFixture : public ::testing::Test
{
public:
    using ObjectPtr = std::shared_ptr<Object>;
    using Settings = QHash<QString, QString>;

    static constexpr int kWaitMs = 30000;  // upper bound for anything that should happen within a second or two

protected:
    static void SetUpTestSuite()
    {
        static const bool made = [] {
            gst_init(nullptr, nullptr);
            selvanoRegisterZmqSrc();
            QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
            Utils::create();
            AppSettings::create();
            LiveViewController::create();
            RepoObjects::create();
            liveworker::startLiveViewWorker();
            return true;
        }();
        (void)made;
    }

    void SetUp() override { RepoObjects::instance()->clear(); }

    // Producers released by a test may still have their teardown queued on the worker: let it run
    // before the next test, so that its log lines and its CPU stay with this one.
    void TearDown() override { drainWorker(); }

    // Waits until every step queued on the worker so far has run.
    static void drainWorker()
    {
        std::atomic<bool> drained{false};
        QMetaObject::invokeMethod(LiveViewController::instance(), [&drained] { drained = true; },
                                  Qt::QueuedConnection);
        EXPECT_TRUE(fakes::waitUntil([&] { return drained.load(); }, kWaitMs));
    }

    // A gateway "1" (serial "GW", on gatewayHost) with one stream "2" (serial "S1") of these
    // settings, in the repository.
    static ObjectPtr addStream(const Settings &settings, const QString &gatewayHost = QStringLiteral("127.0.0.1"))
    {
        ObjectPtr stream = treeobjects::makeObject("2", "1", Object::TypeStream, "S1", settings);
        RepoObjects::instance()->addObjects(
            {treeobjects::makeObject("1", QString(), Object::TypeGateway, "GW", {{"host", gatewayHost}}), stream});
        return stream;
    }
};

} // namespace producerfixture
