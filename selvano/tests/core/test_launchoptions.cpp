// The command line of the program: the login values, the door service, and the password read
// once from an inherited descriptor.
#include "core/launchoptions.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace {

// A pipe holding these bytes, its writing end closed; returns the reading end.
int pipeWith(const QByteArray &bytes)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return -1;
    if (::write(fds[1], bytes.constData(), size_t(bytes.size())) != bytes.size())
        return -1;
    ::close(fds[1]);
    return fds[0];
}

}  // namespace

TEST(LaunchOptions, TakesTheLoginValuesAndTheDoorService)
{
    LaunchOptions o;
    QString error;
    ASSERT_TRUE(LaunchOptions::parse({"--host", " 10.0.0.5 ", "--port=45001", "--user", "operator", "--door-service",
                                      "http://127.0.0.1:8123"},
                                     &o, &error))
        << qPrintable(error);
    EXPECT_EQ(o.host, "10.0.0.5");
    EXPECT_EQ(o.port, 45001);
    EXPECT_EQ(o.user, "operator");
    EXPECT_FALSE(o.hasPassword);
    EXPECT_EQ(o.doorService, QUrl("http://127.0.0.1:8123"));

    LaunchOptions none;
    EXPECT_TRUE(LaunchOptions::parse({}, &none, &error));
    EXPECT_TRUE(none.host.isEmpty());
    EXPECT_EQ(none.port, 0);
    EXPECT_TRUE(none.doorService.isEmpty());
}

TEST(LaunchOptions, RefusesWhatItCannotUseAndSaysWhy)
{
    const struct {
        QStringList args;
        const char *why;
    } cases[] = {
        {{"--port", "0"}, "bad value for --port: 0"},
        {{"--port", "65536"}, "bad value for --port: 65536"},
        {{"--port", "45001x"}, "bad value for --port: 45001x"},
        {{"--host", "  "}, "bad value for --host:   "},
        {{"--user"}, "--user needs a value"},
        {{"--door-service", "file:///etc/passwd"}, "bad value for --door-service: file:///etc/passwd"},
        {{"--door-service", "not a url"}, "bad value for --door-service: not a url"},
        {{"--password", "secret"}, "unknown option --password"},
        {{"--password-fd", "-1"}, "bad value for --password-fd: -1"},
    };
    for (const auto &c : cases) {
        LaunchOptions o;
        QString error;
        EXPECT_FALSE(LaunchOptions::parse(c.args, &o, &error)) << qPrintable(c.args.join(' '));
        EXPECT_EQ(error.toStdString(), c.why);
    }
}

TEST(LaunchOptions, ReadsThePasswordOnceUpToTheLineEndAndClosesTheDescriptor)
{
    const struct {
        QByteArray written;
        QString password;
    } cases[] = {
        {"s3cret pass\nmore lines\n", "s3cret pass"},
        {"crlf\r\n", "crlf"},
        {"no line end", "no line end"},
        {"", ""},
        {"ação\n", QString::fromUtf8("ação")},
    };
    for (const auto &c : cases) {
        const int fd = pipeWith(c.written);
        ASSERT_GE(fd, 0);
        LaunchOptions o;
        QString error;
        ASSERT_TRUE(LaunchOptions::parse({"--password-fd", QString::number(fd)}, &o, &error)) << qPrintable(error);
        EXPECT_TRUE(o.hasPassword);
        EXPECT_EQ(o.password, c.password);
        EXPECT_EQ(fcntl(fd, F_GETFD), -1) << "the descriptor is closed";
    }
}

TEST(LaunchOptions, ADescriptorThatCannotBeReadIsAnError)
{
    LaunchOptions o;
    QString error;
    EXPECT_FALSE(LaunchOptions::parse({"--password-fd", "987"}, &o, &error));
    EXPECT_TRUE(error.startsWith("cannot read the password from descriptor 987")) << qPrintable(error);
    // Too long for a password: refused, not cut.
    const int fd = pipeWith(QByteArray(5000, 'x'));
    EXPECT_FALSE(LaunchOptions::parse({"--password-fd", QString::number(fd)}, &o, &error));
    EXPECT_EQ(error.toStdString(), "the password from descriptor " + std::to_string(fd) + " is too long");
}

// A writer that keeps the pipe open without ending the line: refused after a few seconds with a
// message, not waited for until it closes. A line that comes a little late is still read.
TEST(LaunchOptions, ALineThatNeverEndsIsRefusedAfterAFewSeconds)
{
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    ASSERT_EQ(::write(fds[1], "no end", 6), 6);
    LaunchOptions o;
    QString error;
    // A reader without a limit would wait here as long as the writer lives: the writing end is
    // closed once the bound is over, so that such a reader fails within seconds, not at the hang
    // guard's end.
    constexpr int kBoundMs = 10000;
    std::mutex lock;
    std::condition_variable returned;
    bool parsed = false;       // parse returned
    bool writerEnded = false;  // the bound was over first: the writing end was closed
    std::thread bound([&] {
        std::unique_lock<std::mutex> held(lock);
        if (!returned.wait_for(held, std::chrono::milliseconds(kBoundMs), [&] { return parsed; })) {
            ::close(fds[1]);
            writerEnded = true;
        }
    });
    QElapsedTimer timer;
    timer.start();
    const bool accepted = LaunchOptions::parse({"--password-fd", QString::number(fds[0])}, &o, &error);
    const qint64 elapsed = timer.elapsed();
    {
        std::lock_guard<std::mutex> held(lock);
        parsed = true;
    }
    returned.notify_one();
    bound.join();
    EXPECT_FALSE(writerEnded) << "still waiting for the line end after " << kBoundMs << " ms";
    EXPECT_FALSE(accepted);
    EXPECT_GE(elapsed, 2000);
    EXPECT_LE(elapsed, kBoundMs);
    EXPECT_EQ(error.toStdString(), "no password line from descriptor " + std::to_string(fds[0]) +
                                       " within 5 seconds (the line end is missing)");
    EXPECT_FALSE(o.hasPassword);
    EXPECT_EQ(fcntl(fds[0], F_GETFD), -1) << "the descriptor is closed";
    if (!writerEnded)
        ::close(fds[1]);

    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    std::thread writer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        EXPECT_EQ(::write(fds[1], "late\n", 5), 5);
    });
    EXPECT_TRUE(LaunchOptions::parse({"--password-fd", QString::number(fds[0])}, &o, &error)) << qPrintable(error);
    writer.join();
    EXPECT_EQ(o.password, "late");
    ::close(fds[1]);
}
