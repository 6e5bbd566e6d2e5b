// The demo site as a newcomer uses it by hand: its commands name a gateway by serial or by name,
// an unknown gateway is answered with the gateways it has, and its objects read apart in the tree.
#include <dravik/es/client.h>
#include <dravik/es/connection.h>
#include <dravik/es/context.h>
#include <dravik/es/logger.h>

#include <QByteArray>
#include <QDeadlineTimer>
#include <QMap>
#include <QProcess>
#include <QSet>
#include <QString>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>

namespace {

constexpr int kStartMs = 120000;  // the first start makes the recorded clip with ffmpeg
constexpr int kAnswerMs = 20000;

template <typename T>
T await(std::future<T> &future)
{
    if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready)
        throw std::runtime_error("no answer in time");
    return future.get();
}

class DemoSiteTest : public testing::Test {
protected:
    void SetUp() override
    {
        m_demo.setProgram(QStringLiteral(DEMO_SITE_EXECUTABLE));
        // A cache of its own per test: ctest may run them at once, and each makes its clip once.
        const QString cache = QStringLiteral(DEMO_CACHE_DIR "/") +
                              QString::fromUtf8(testing::UnitTest::GetInstance()->current_test_info()->name());
        m_demo.setArguments({QStringLiteral("--quiet"), QStringLiteral("--cache"), cache});
        m_demo.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_demo.start();
        ASSERT_TRUE(m_demo.waitForStarted(10000));
        const QByteArray line = readLine(kStartMs);
        ASSERT_TRUE(line.startsWith("demo-site ready ")) << line.constData();
        for (const QByteArray &field : line.trimmed().split(' ')) {
            const int eq = field.indexOf('=');
            if (eq > 0)
                m_ready.insert(QString::fromLatin1(field.left(eq)), QString::fromUtf8(field.mid(eq + 1)));
        }
    }

    void TearDown() override
    {
        if (m_demo.state() == QProcess::NotRunning)
            return;
        m_demo.terminate();
        if (!m_demo.waitForFinished(10000)) {
            m_demo.kill();
            m_demo.waitForFinished(10000);
        }
    }

    // The next line of its output, without its line end; empty if none came in time.
    QByteArray readLine(int timeoutMs)
    {
        QDeadlineTimer deadline(timeoutMs);
        while (!m_output.contains('\n') && !deadline.hasExpired() && m_demo.state() == QProcess::Running) {
            m_demo.waitForReadyRead(200);
            m_output += m_demo.readAllStandardOutput();
        }
        const int end = m_output.indexOf('\n');
        if (end < 0)
            return QByteArray();
        const QByteArray line = m_output.left(end);
        m_output.remove(0, end + 1);
        return line;
    }

    // Sends a command; its answer.
    QString command(const QString &text)
    {
        m_demo.write(text.toUtf8() + '\n');
        m_demo.waitForBytesWritten(kAnswerMs);
        return QString::fromUtf8(readLine(kAnswerMs));
    }

    QProcess m_demo;
    QByteArray m_output;             // read and not yet taken as lines
    QMap<QString, QString> m_ready;  // the ready line's fields
};

TEST_F(DemoSiteTest, CommandsNameAGatewayBySerialOrName)
{
    struct Case {
        const char *command;
        const char *answer;  // how the answer starts
    };
    const char *gateways = "the gateways are GW-NORTH (North building), GW-SOUTH (Warehouse), GW-GATE (Gate house)";
    const Case cases[] = {
        {"silent GW-SOUTH", "ok silent GW-SOUTH"},
        {"back GW-SOUTH", "ok back GW-SOUTH"},
        {"silent Warehouse", "ok silent Warehouse"},
        {"back warehouse", "ok back warehouse"},
        {"slow Gate house", "ok slow Gate house"},
        {"fast Gate house", "ok fast Gate house"},
        {"request North building 2", "ok request North building 2"},
        {"request GW-NORTH 1", "ok request GW-NORTH 1"},
        {"silent Warehous", "error silent Warehous: no gateway \"Warehous\"; "},
        {"slow GW-EAST", "error slow GW-EAST: no gateway \"GW-EAST\"; "},
        {"request Gate 2", "error request Gate 2: no gateway \"Gate\"; "},
        {"request GW-NORTH", "error request GW-NORTH: say the gateway, then the door's number"},
        {"silent", "error silent: no gateway \"\"; "},
    };
    for (const Case &c : cases) {
        const QString answer = command(QString::fromUtf8(c.command));
        EXPECT_TRUE(answer.startsWith(QString::fromUtf8(c.answer))) << c.command << " -> " << qPrintable(answer);
        if (answer.startsWith(QLatin1String("error")) && answer.contains(QLatin1String("no gateway"))) {
            EXPECT_TRUE(answer.endsWith(QString::fromUtf8(gateways))) << qPrintable(answer);
        }
    }
}

// Under one gateway no two objects share a name: the tree and the door lists tell them apart.
TEST_F(DemoSiteTest, NoTwoObjectsOfAGatewayShareAName)
{
    const QString es = m_ready.value(QStringLiteral("es"));
    ASSERT_FALSE(es.isEmpty());
    dravik::es::Context context{dravik::es::Logger(dravik::es::LogLevel::Warning)};
    dravik::es::Connection connection(dravik::es::ConnectionSettings(), dravik::es::ConnectionCallbacks(), context);
    dravik::es::Client client(dravik::es::ClientCallbacks(), connection);
    auto opened = connection.open(es.section(':', 0, 0).toStdString(), es.section(':', 1).toInt(), nullptr, nullptr);
    ASSERT_NO_THROW(await(opened));
    auto signedIn = client.signIn(m_ready.value("user").toStdString(), m_ready.value("password").toStdString(), nullptr,
                                  nullptr);
    ASSERT_NO_THROW(await(signedIn));
    auto tree = client.getObjects(nullptr, nullptr);
    const auto objects = std::get<0>(await(tree));
    QMap<long long, QSet<QString>> namesUnder;
    int gatewaysSeen = 0;
    for (const auto &object : objects) {
        if (QString::fromStdString(object.className()) == QLatin1String("gateway.nvr"))
            ++gatewaysSeen;
        const QString name = QString::fromStdString(object.name());
        if (object.parent() == 0 || object.isLocation())
            continue;
        EXPECT_FALSE(namesUnder[object.parent()].contains(name)) << "two objects named " << qPrintable(name);
        namesUnder[object.parent()].insert(name);
    }
    EXPECT_EQ(gatewaysSeen, 3);
    client = dravik::es::Client();
    connection = dravik::es::Connection();
}

}  // namespace
