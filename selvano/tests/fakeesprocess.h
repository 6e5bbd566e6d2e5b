#pragma once

// The fake event server as a child program (tests/support/fake-event-server) serving the sample
// site on 127.0.0.1: the program's tests cannot link the fake in-process beside the shared
// event-server library. Commands go to its standard input (see tests/support/README.md).
//
// The test's CMake passes FAKE_ES_PROGRAM and FAKE_ES_SITE (the program and the site file);
// a test that writes its own site passes the file to the constructor and may leave out FAKE_ES_SITE.

#include <QDeadlineTimer>
#include <QProcess>
#include <QString>
#include <QStringList>

class FakeEsProcess
{
public:
    static constexpr int kWaitMs = 20000;

#ifdef FAKE_ES_SITE
    FakeEsProcess()
        : FakeEsProcess(QStringLiteral(FAKE_ES_SITE))
    {
    }
#endif
    // Serving another site file (e.g. one rewritten with a test gateway's ports).
    explicit FakeEsProcess(const QString &site)
    {
        m_process.setProgram(QStringLiteral(FAKE_ES_PROGRAM));
        m_process.setArguments({QStringLiteral("--site"), site});
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start();
        const QString first = readLine();
        const QString prefix = QStringLiteral("listening on 127.0.0.1:");
        if (first.startsWith(prefix))
            m_port = first.mid(prefix.size()).toInt();
    }
    ~FakeEsProcess() { stop(); }
    FakeEsProcess(const FakeEsProcess &) = delete;
    FakeEsProcess &operator=(const FakeEsProcess &) = delete;

    // 0 when the program did not start.
    int port() const { return m_port; }

    void command(const QString &line)
    {
        m_process.write((line + QLatin1Char('\n')).toUtf8());
        m_process.waitForBytesWritten(kWaitMs);
    }

    // Sends a command and waits until the program has carried it out: it echoes a marker sent
    // after the command. Output before the marker is dropped.
    bool commandDone(const QString &line)
    {
        const QString marker = QStringLiteral("done %1").arg(++m_markers);
        command(line);
        command(QStringLiteral("echo ") + marker);
        for (QString out = readLine(); !out.isNull(); out = readLine()) {
            if (out == marker)
                return true;
        }
        return false;
    }

    // The next line of output; empty when none comes in time.
    QString readLine(int timeoutMs = kWaitMs)
    {
        QDeadlineTimer deadline(timeoutMs);
        while (!m_process.canReadLine()) {
            if (deadline.hasExpired() || m_process.state() == QProcess::NotRunning)
                return QString();
            m_process.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
        }
        return QString::fromUtf8(m_process.readLine()).trimmed();
    }

    // The control events and actuator settings the clients sent so far (the "sent" command). A
    // connection's requests are taken in order: once a later request of it has been answered,
    // the earlier ones are listed.
    QStringList sent()
    {
        command(QStringLiteral("sent"));
        QStringList lines;
        for (QString line = readLine(); !line.isEmpty() && line != QLatin1String("end of sent"); line = readLine())
            lines << line;
        return lines;
    }

    // Ends the program: its clients see their connections end.
    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(kWaitMs)) {
            m_process.kill();
            m_process.waitForFinished(kWaitMs);
        }
    }

private:
    QProcess m_process;  // the fake-event-server program
    int m_port = 0;      // where it listens
    int m_markers = 0;   // echo markers sent by commandDone
};
