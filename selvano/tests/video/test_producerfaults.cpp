// The stream pipeline with hostile stream urls, through the program's own log: a password never
// reaches logs.txt, also across automatic restarts; a scheme it cannot play is refused once instead
// of restarting for ever.
#include "producerfixture.h"
#include "programlog.h"

#include "video/producer.h"

#include <QFile>
#include <QSignalSpy>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <memory>

using fakes::waitUntil;

namespace {

constexpr int kWaitMs = producerfixture::ProducerFixture::kWaitMs;

class ProducerFaults : public producerfixture::ProducerFixture
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(m_log.install());
        ProducerFixture::SetUp();
    }

    void TearDown() override
    {
        ProducerFixture::TearDown();
        m_log.uninstall();
    }

    // Gateway "1" with stream "2" of that url, and a producer of it with short intervals.
    std::unique_ptr<Producer> producerFor(const QString &url)
    {
        addStream({{"url", url}});
        auto producer = std::make_unique<Producer>();
        producer->setObjectId("2");
        producer->setWatchdogInterval(100000); // only the source's own error restarts it
        producer->setRestartDelay(100);
        return producer;
    }

    QByteArray log() const { return m_log.contents(); }

    ProgramLog m_log;
};

// A port on which nothing listens: the source fails at once and the producer restarts.
quint16 closedPort()
{
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost))
        return 9;
    return server.serverPort();
}

} // namespace

TEST_F(ProducerFaults, PasswordNeverReachesTheLogAcrossRestarts)
{
    const QString port = QString::number(closedPort());
    const struct {
        QString url;
        QByteArray used;
    } cases[] = {
        {"rtsp://operator:S3cret@127.0.0.1:" + port + "/live", "Info: Use rtspsrc: \"rtsp://operator:***@127.0.0.1:"},
        {"http://operator:S3cret@127.0.0.1:" + port + "/video.ts", "Info: Use urisourcebin: \"http://operator:***@127.0.0.1:"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.url.toStdString());
        QFile::remove(m_log.path());
        auto producer = producerFor(c.url);
        ASSERT_TRUE(producer->start());
        // The start, the source's error, the restart and its error again.
        ASSERT_TRUE(waitUntil([&] { return log().count(c.used) >= 2 && log().count("Producer Error:") >= 2; }, kWaitMs))
            << log().constData();
        producer->terminate();
        ASSERT_TRUE(waitUntil([&] { return !producer->isRunning(); }, kWaitMs));
        const QByteArray text = log();
        EXPECT_FALSE(text.contains("S3cret")) << text.constData();
        EXPECT_GE(text.count("operator:***@127.0.0.1:" + port.toUtf8()), 2) << text.constData();
    }
}

TEST_F(ProducerFaults, UnsupportedSchemeIsRefusedOnceInsteadOfRestarting)
{
    auto producer = producerFor("https://operator:S3cret@127.0.0.1:1/video.ts");
    QSignalSpy errors(producer.get(), &Producer::errorOccured);
    EXPECT_FALSE(producer->start());
    EXPECT_EQ(producer->pipeline(), nullptr);
    EXPECT_FALSE(producer->isRunning());
    EXPECT_TRUE(errors.isEmpty()) << "no error, so no restart";
    const QByteArray text = log();
    EXPECT_TRUE(text.contains("Warning: Stream not started: \"The stream's url scheme \\\"https\\\" is unsupported "
                              "(ref://, rtsp://, http:// or a file path): https://operator:***@127.0.0.1:1/video.ts\"\n"))
        << text.constData();
    EXPECT_FALSE(text.contains("Use filesrc")) << text.constData();
    EXPECT_FALSE(text.contains("S3cret")) << text.constData();
}
