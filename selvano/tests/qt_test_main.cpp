// Entry of the program's test executables: a QGuiApplication exists for the whole run, as in the
// program, with a fresh data directory per process so that no test sees another's files.
#include <QGuiApplication>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
// Under AddressSanitizer: Qt, GStreamer and the program's singletons are meant to live until the
// process ends, so what they hold then is no leak; the libraries' tests keep leak detection.
// Memory errors and undefined behaviour still end the test.
extern "C" const char *__asan_default_options()
{
    return "detect_leaks=0:abort_on_error=1";
}
#endif

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
#ifdef SELVANO_TEST_ENV
    // The test's own environment ("NAME=value|NAME=value"), as its CMake entry names it; not while
    // the build lists the tests, which may run without a display.
    for (const QString &entry : QString::fromUtf8(SELVANO_TEST_ENV).split(QLatin1Char('|'), Qt::SkipEmptyParts)) {
        const int eq = entry.indexOf(QLatin1Char('='));
        if (eq > 0 && !::testing::GTEST_FLAG(list_tests))
            qputenv(entry.left(eq).toUtf8().constData(), entry.mid(eq + 1).toUtf8());
    }
#endif
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    if (home.isValid()) {
        qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toLocal8Bit());
        qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toLocal8Bit());
    }
    QGuiApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
