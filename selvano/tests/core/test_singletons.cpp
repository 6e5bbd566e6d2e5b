// The singleton pattern, the creation order of the services and the soft assertions.
#include "messagecapture.h"

#include "core/appsettings.h"
#include "core/appstate.h"
#include "gateway/doorslist.h"
#include "eslink/eventserver.h"
#include "core/i18n.h"
#include "video/layoutsmanager.h"
#include "gateway/liveposmanager.h"
#include "video/liveviewcontroller.h"
#include "objects/localdatabase.h"
#include "gateway/opendoorrequestlist.h"
#include "gateway/posresulttablemodel.h"
#include "video/producersmanager.h"
#include "gateway/recordingsmanager.h"
#include "video/repoconsumers.h"
#include "objects/repoobjects.h"
#include "core/softassert.h"
#include "startup.h"
#include "core/utils.h"

#include <QQmlEngine>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

const QStringList kOrder = {
    "Utils", "I18n", "AppState", "AppSettings", "LiveViewController", "RepoObjects", "RepoConsumers",
    "EventServer", "ProducersManager", "RecordingsManager", "PosResultTableModel", "LocalDatabase",
    "LivePosManager", "LayoutsManager", "OpenDoorRequestList", "DoorsList"};

QList<QObject *> allInstances()
{
    return {Utils::instance(), I18n::instance(), AppState::instance(), AppSettings::instance(),
            LiveViewController::instance(), RepoObjects::instance(), RepoConsumers::instance(),
            EventServer::instance(), ProducersManager::instance(), RecordingsManager::instance(),
            PosResultTableModel::instance(), LocalDatabase::instance(), LivePosManager::instance(),
            LayoutsManager::instance(), OpenDoorRequestList::instance(), DoorsList::instance()};
}

// "ASSERTION FAILED: <path> <line> ( <expression> )"
QRegularExpression assertionLine(const QString &expression)
{
    return QRegularExpression(QStringLiteral("^ASSERTION FAILED: \\S+\\.(cpp|h) \\d+ \\( %1 \\)$")
                                  .arg(QRegularExpression::escape(expression)));
}

bool hasLine(const QStringList &lines, const QRegularExpression &re)
{
    for (const QString &l : lines)
        if (re.match(l).hasMatch())
            return true;
    return false;
}

} // namespace

TEST(Singletons, CreatedInOrderOnceEachOwnedByTheProgram)
{
    MessageCapture capture;
    createSingletons();

    QStringList created;
    const QRegularExpression re(QStringLiteral("^\"Class (\\w+) initialized\"$"));
    for (const QString &line : capture.messages()) {
        const auto m = re.match(line);
        if (m.hasMatch())
            created << m.captured(1);
    }
    EXPECT_EQ(created, kOrder);

    const QList<QObject *> instances = allInstances();
    ASSERT_EQ(instances.size(), 16);
    for (int i = 0; i < instances.size(); ++i) {
        ASSERT_NE(instances[i], nullptr) << kOrder[i].toStdString();
        EXPECT_EQ(instances[i]->metaObject()->className(), kOrder[i]);
        EXPECT_EQ(instances[i]->parent(), nullptr);
        EXPECT_EQ(QQmlEngine::objectOwnership(instances[i]), QQmlEngine::CppOwnership);
    }
    // Only the warnings about missing external programs and the layouts file may appear.
    for (const QString &line : capture.matching("ASSERTION FAILED"))
        EXPECT_TRUE(line.contains("appsettings.cpp")) << line.toStdString();
}

TEST(Singletons, InstanceBeforeCreateWarnsAndIsNull)
{
    MessageCapture capture;
    EXPECT_EQ(AppSettings::instance(), nullptr);
    ASSERT_EQ(capture.messages().size(), 1);
    EXPECT_EQ(capture.types().first(), QtWarningMsg);
    EXPECT_TRUE(assertionLine("g_inst").match(capture.messages().first()).hasMatch())
        << capture.messages().first().toStdString();
}

TEST(Singletons, SecondCreateOnlyWarnsAndKeepsTheInstance)
{
    Utils::create();
    Utils *first = Utils::instance();
    MessageCapture capture;
    Utils::create();
    EXPECT_EQ(Utils::instance(), first);
    EXPECT_TRUE(hasLine(capture.messages(), assertionLine("g_inst==nullptr")))
        << capture.messages().join('\n').toStdString();
    EXPECT_TRUE(capture.matching("initialized").isEmpty());
}

TEST(QmlModule, TypesThenSingletonsInTheirOrder)
{
    createSingletons();
    // Type ids are handed out in registration order: the module's follow this marker one by one.
    int previous = qmlRegisterType<QObject>("selvano.test", 1, 0, "Marker");
    registerQmlModule();
    // The instantiable types that exist so far, then the fifteen singletons, each registered once.
    const QStringList order = {"Object", "Consumer", "Producer", "TimeTable", "ProcessController", "HttpDownloader",
                               "FFmpegMatcher", "DewrapArea", "CameraSpecs", "FisheyeSpecs", "SearchPos",
                               "DewarpFilter", "RecordingSpan", "ExportFiles", "StreamViewsModel",
                               "I18n", "Utils", "AppState", "AppSettings", "ProducersManager", "RepoObjects",
                               "RepoConsumers", "EventServer", "RecordingsManager", "PosResultTableModel",
                               "LocalDatabase", "LivePosManager", "LayoutsManager", "OpenDoorRequestList",
                               "DoorsList"};
    for (const QString &name : order) {
        const int id = qmlTypeId("selvano", 1, 0, name.toLatin1().constData());
        EXPECT_EQ(id, previous + 1) << name.toStdString();
        previous = id;
    }
    const int next = qmlRegisterType<QObject>("selvano.test", 1, 0, "After");
    EXPECT_EQ(next, previous + 1);
    EXPECT_LT(qmlTypeId("selvano", 1, 0, "LiveViewController"), 0);
}

TEST(Singletons, QmlProviderReturnsTheInstance)
{
    I18n::create();
    QQmlEngine engine;
    EXPECT_EQ(I18n::provideI18n(&engine, &engine), I18n::instance());
}

namespace {
int returnsEarly(bool ok)
{
    SOFT_ASSERT_OR_RETURN(ok, -7);
    return 1;
}
} // namespace

TEST(SoftAssertions, LogAWarningAndGoOn)
{
    MessageCapture capture;
    const int *settings = nullptr;
    bool reached = false;
    SOFT_ASSERT(settings != nullptr);
    reached = true;
    EXPECT_TRUE(reached);
    ASSERT_EQ(capture.messages().size(), 1);
    EXPECT_EQ(capture.types().first(), QtWarningMsg);
    const QString line = capture.messages().first();
    EXPECT_TRUE(assertionLine("settings != nullptr").match(line).hasMatch()) << line.toStdString();
    EXPECT_TRUE(line.contains(QStringLiteral("test_singletons.cpp")));

    EXPECT_EQ(returnsEarly(false), -7);
    EXPECT_EQ(returnsEarly(true), 1);
    EXPECT_TRUE(assertionLine("ok").match(capture.messages().at(1)).hasMatch());

    SHOULD_NOT_REACH();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\S+test_singletons\\.cpp \\d+ Should not reach$"))
                    .match(capture.messages().last())
                    .hasMatch())
        << capture.messages().last().toStdString();
    EXPECT_EQ(capture.types().last(), QtWarningMsg);
}
