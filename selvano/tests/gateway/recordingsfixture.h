// The recordings tests' shared set-up: a fresh RecordingsManager over the fake gateway.
#pragma once

#include "fakegateway.h"
#include "treeobjects.h"

#include "core/appsettings.h"
#include "core/utils.h"
#include "gateway/recordingsmanager.h"
#include "objects/gatewayclient.h"
#include "objects/object.h"
#include "objects/repoobjects.h"

#include <QLocale>
#include <QNetworkProxy>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <clocale>
#include <ctime>

using fakes::FakeGateway;
using fakes::HttpResponse;
using fakes::waitUntil;

namespace recfixture {

using ObjectPtr = std::shared_ptr<Object>;
using Settings = QHash<QString, QString>;

inline constexpr int kWaitMs = 5000;
inline const QString kOddSerial = QStringLiteral("S 2&x=+%#");

using treeobjects::makeObject;

inline QByteArray chunkJson(int id, const QString &createdAt, bool completed = true, bool hasPos = false)
{
    return QStringLiteral(R"({"id":%1,"created_at":"%2","timestamp_min":1634302800,"filesize":1048576,)"
                          R"("completed":%3,"has_pos":%4})")
        .arg(id)
        .arg(createdAt, completed ? "true" : "false", hasPos ? "true" : "false")
        .toUtf8();
}

// A fresh manager per test over gateway "10" (the fake) with streams "11" (serial "S1") and "12"
// (a serial with characters that mean something in a URL).
class Recordings : public ::testing::Test
{
protected:
    void SetUp() override
    {
        static const bool made = [] {
            // A zone west of UTC all year, so that a zoned start time converted to the wrong base
            // lands in another minute; and the C locale, whose collation knows no numbers.
            qputenv("TZ", "<-03>3");
            ::tzset();
            qputenv("LANG", "C");
            qputenv("LC_ALL", "C");
            ::setlocale(LC_ALL, "C");
            QLocale::setDefault(QLocale::c());
            QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
            Utils::create();
            RepoObjects::create();
            AppSettings::create();
            return true;
        }();
        (void)made;
        ASSERT_TRUE(gateway.start());
        RepoObjects::instance()->clear();
        const Settings atFake{{"host", gateway.host()}, {"port", QString::number(gateway.port())}};
        RepoObjects::instance()->addObjects({
            makeObject("10", QString(), Object::TypeGateway, "GW1", atFake),
            makeObject("11", "10", Object::TypeStream, "S1", {{"url", "ref://S1"}}),
            makeObject("12", "10", Object::TypeStream, "S2", {{"url", "ref://" + kOddSerial}}),
        });
        RecordingsManager::create();
        manager = RecordingsManager::instance();
    }

    void TearDown() override
    {
        RecordingsManager::destroy();
        RepoObjects::instance()->clear();
    }

    // Follows stream 11 and waits for its first statistics answer.
    void followWithStats(const QByteArray &stats)
    {
        gateway.setResponse("/recordings", HttpResponse::json(stats));
        QSignalSpy received(manager, &RecordingsManager::statsReceived);
        manager->startFetchingRecordingsForStream("11");
        ASSERT_TRUE(waitUntil([&] { return received.count() == 1; }, kWaitMs));
    }

    // Chooses 2021-10-15 for stream 11, asks for it and waits for the answer to be stored.
    void fetchDay(const QByteArray &body)
    {
        gateway.setResponse("/day", HttpResponse::json(body));
        QSignalSpy received(manager, &RecordingsManager::recordingsReceived);
        manager->setRecordingsDate("11", "2021", "10", "15");
        manager->fetchRecordings("11");
        ASSERT_TRUE(waitUntil([&] { return received.count() == 1; }, kWaitMs));
    }

    QList<int> minutes() { return manager->chunksByMinute("11").keys(); }

    FakeGateway gateway;
    RecordingsManager *manager = nullptr;
};

}  // namespace recfixture

using namespace recfixture;
