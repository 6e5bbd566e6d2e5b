// Preview and export of a span of recorded minutes: the addresses and argument lists, the real
// player and encoder (through wrapper scripts on PATH that record what they were given) against
// the fake gateway, and the export window's ends: finished, cancelled, failed, not started.
#include "recordingsfixture.h"

#include "messagecapture.h"
#include "wrappedprograms.h"

#include "core/i18n.h"
#include "gateway/exportfiles.h"
#include "gateway/processcontroller.h"
#include "gateway/recordingspan.h"
#include "startup.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstdio>

// Failures print the texts, not their bytes.
void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace {

// 2021-10-15 10:05 and 10:07 in the fixture's zone (UTC-3), as the gateway is sent them.
constexpr qint64 k1005 = 1634303100;
constexpr qint64 k1007 = 1634303220;
constexpr int kProgramWaitMs = 60000;

using wrappedprograms::videoWidth;

// The running encoders among this process's children.
QList<int> runningEncoders()
{
    QList<int> pids;
    const QByteArray self = QByteArray::number(QCoreApplication::applicationPid());
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        const QList<QByteArray> rest = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (rest.size() > 1 && rest.at(1) == self && rest.at(0) != "Z" && text.contains("(ffmpeg)"))
            pids << entry.toInt();
    }
    return pids;
}

}  // namespace

// --- the addresses and argument lists --------------------------------------------------------------

TEST(RecordingSpanText, MinutesOfTheDayAndItsNeighbours)
{
    // The fixture's zone is set by the first Recordings test; these cases compare against
    // QDateTime in whatever zone is in force.
    const QDate day(2021, 10, 15);
    struct Case {
        int minute;
        QDateTime expected;
    };
    const Case cases[] = {
        {0, QDateTime(day, QTime(0, 0))},
        {605, QDateTime(day, QTime(10, 5))},
        {1439, QDateTime(day, QTime(23, 59))},
        {-1, QDateTime(QDate(2021, 10, 14), QTime(23, 59))},
        {1440, QDateTime(QDate(2021, 10, 16), QTime(0, 0))},
    };
    for (const Case &c : cases)
        EXPECT_EQ(RecordingSpan::stampOf(day, c.minute), c.expected.toSecsSinceEpoch()) << c.minute;
    EXPECT_EQ(RecordingSpan::stampOf(day, RecordingSpan::kMaxMinute + 1), -1);
    EXPECT_EQ(RecordingSpan::stampOf(QDate(), 605), -1);
    EXPECT_EQ(RecordingSpan::dayOf("2021", "03", "5"), QDate(2021, 3, 5));
    for (const auto &bad : {QStringList{"2021", "13", "1"}, QStringList{"x", "1", "1"}, QStringList{"2021", "", "1"},
                            QStringList{"2021", "-1", "1"}, QStringList{"2021", "2", "30"}})
        EXPECT_FALSE(RecordingSpan::dayOf(bad[0], bad[1], bad[2]).isValid()) << qPrintable(bad.join('-'));
}

TEST(RecordingSpanText, AddressesCarryTheSerialEncoded)
{
    const QUrl url = RecordingSpan::spanUrl("http://127.0.0.1:8080", "/sub", "S 2&x=+%#", 10, 20);
    EXPECT_EQ(url.toString(QUrl::FullyEncoded),
              QStringLiteral("http://127.0.0.1:8080/sub?stream=S%202%26x%3D%2B%25%23&min_from=10&min_to=20"));
    EXPECT_FALSE(RecordingSpan::spanUrl("", "/sub", "S1", 1, 2).isValid());
    EXPECT_FALSE(RecordingSpan::spanUrl("file:///etc", "/sub", "S1", 1, 2).isValid());
}

TEST(RecordingSpanText, ArgumentLists)
{
    EXPECT_EQ(RecordingSpan::buildPreviewArguments(0, "http://g/sub?s", "http://g/chunks?s"),
              (QStringList{"--title=Dravik Previewer", "--vf=pad=iw+0:ih:0:0", "--sub-file=http://g/sub?s",
                           "http://g/chunks?s"}));
    EXPECT_EQ(RecordingSpan::buildExportArguments("http://g/v", QString(), 20, "sub.ass", "/out/a.mp4"),
              (QStringList{"-y", "-i", "http://g/v", "-vf", "pad=iw+20:ih:20:0,ass=sub.ass", "-vsync", "2", "/out/a.mp4"}));
    EXPECT_EQ(RecordingSpan::buildExportArguments("http://g/v", "/img/logo.png", 0, "sub.ass", "/out/a.mp4"),
              (QStringList{"-y", "-i", "http://g/v", "-i", "/img/logo.png", "-filter_complex",
                           "[0:v]pad=iw+0:ih:0:0[pad];[pad]ass=sub.ass[sub];[sub][1:v]overlay=x=(main_w-overlay_w)-10:"
                           "y=(main_h-overlay_h)-10[water]",
                           "-map", "[water]", "-map", "0:a:?", "-vsync", "2", "-vcodec", "libx264", "-acodec", "copy",
                           "/out/a.mp4"}));
}

TEST(RecordingSpanText, OutputNamesBecomeAbsolutePaths)
{
    const QString home = QDir::homePath();
    struct Case {
        QString typed;
        QString expected;
    };
    const Case cases[] = {
        {"", ""},
        {"   ", ""},
        {"/videos/a.mp4", "/videos/a.mp4"},
        {"-y.mp4", home + "/-y.mp4"},
        {"-", home + "/-"},
        {"out/a.mp4", home + "/out/a.mp4"},
        {"/videos/../tmp/./a.mp4", "/tmp/a.mp4"},
        {"file:///videos/a%20b.mp4", "/videos/a b.mp4"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(RecordingSpan::outputPathFor(c.typed), c.expected) << qPrintable(c.typed);
}

// --- the export's files ----------------------------------------------------------------------------

namespace {

// A file's text (failures print it as text); "(no file)" when there is none.
QString contentOf(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QStringLiteral("(no file)");
}

bool writeFile(const QString &path, const QByteArray &data)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

// Every entry of a folder, hidden ones included.
QStringList entriesOf(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

}  // namespace

TEST(ExportFilesTest, OwnFolderPerRunAndOutputsThatCannotBeWrittenAreRefused)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ExportFiles a;
    ExportFiles b;
    ASSERT_TRUE(a.prepare(dir.filePath("a.mp4")));
    ASSERT_TRUE(b.prepare(dir.filePath("b.mp4")));
    EXPECT_NE(a.workDir(), b.workDir());
    EXPECT_NE(a.encoderPath(), b.encoderPath());
    EXPECT_TRUE(QFileInfo(a.workDir()).isDir());
    const QString aDir = a.workDir();
    a.discard();
    EXPECT_FALSE(QFileInfo::exists(aDir));
    EXPECT_TRUE(a.workDir().isEmpty());
    EXPECT_TRUE(a.encoderPath().isEmpty());
    b.discard();

    // Outputs that cannot be written are refused before anything runs.
    for (const QString &bad : {QString(), QStringLiteral("relative.mp4"), dir.path(), dir.filePath("no/such/dir/a.mp4")}) {
        EXPECT_FALSE(a.prepare(bad)) << qPrintable(bad);
        EXPECT_FALSE(a.errorString().isEmpty());
        EXPECT_TRUE(a.workDir().isEmpty());
        EXPECT_TRUE(a.encoderPath().isEmpty());
    }
    EXPECT_TRUE(entriesOf(dir.path()).isEmpty()) << qPrintable(entriesOf(dir.path()).join(' '));
}

// The encoder writes a file of its own beside the output, which replaces the output only when
// the run succeeded: a file that was there stays whole through a failure or a cancel, and no
// file of the encoder's is left in the folder, whatever the end.
TEST(ExportFilesTest, TheEncoderWritesBesideTheOutputWhichOnlyASuccessReplaces)
{
    struct Case {
        const char *name;
        const char *before;   // the output's content when the run starts; nullptr: no file
        const char *written;  // what the encoder wrote; nullptr: nothing
        bool finish;          // the run ends well (else it is discarded)
        bool moved;           // finish() says it moved the encoder's file into place
        const char *after;    // the output's content at the end; nullptr: no file
    };
    const Case cases[] = {
        {"new file, finished", nullptr, "new video", true, true, "new video"},
        {"existing file, finished", "the operator's video", "new video", true, true, "new video"},
        {"existing file, cancelled while written", "the operator's video", "half a video", false, false,
         "the operator's video"},
        {"existing file, failed before writing", "the operator's video", nullptr, false, false, "the operator's video"},
        {"new file, cancelled while written", nullptr, "half a video", false, false, nullptr},
        {"existing file, nothing written yet finished", "the operator's video", nullptr, true, false,
         "the operator's video"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString output = dir.filePath("clip.mp4");
        if (c.before) {
            ASSERT_TRUE(writeFile(output, c.before));
        }
        ExportFiles files;
        ASSERT_TRUE(files.prepare(output)) << qPrintable(files.errorString());
        const QString encoderFile = files.encoderPath();
        // Beside the output (one file system: the move is a rename), hidden, with its extension
        // (the encoder's container), nothing there yet.
        EXPECT_EQ(QFileInfo(encoderFile).absolutePath(), dir.path());
        EXPECT_NE(encoderFile, output);
        EXPECT_TRUE(QFileInfo(encoderFile).fileName().startsWith('.')) << qPrintable(encoderFile);
        EXPECT_EQ(QFileInfo(encoderFile).suffix(), QStringLiteral("mp4"));
        EXPECT_FALSE(QFileInfo::exists(encoderFile));
        if (c.written) {
            ASSERT_TRUE(writeFile(encoderFile, c.written));
        }
        // While the run goes, the output is as it was.
        EXPECT_EQ(QFileInfo::exists(output), c.before != nullptr);
        if (c.before) {
            EXPECT_EQ(contentOf(output), QString::fromUtf8(c.before));
        }

        if (c.finish) {
            EXPECT_EQ(files.finish(), c.moved);
            EXPECT_EQ(files.errorString().isEmpty(), c.moved) << qPrintable(files.errorString());
        } else {
            files.discard();
        }
        EXPECT_EQ(QFileInfo::exists(output), c.after != nullptr);
        if (c.after) {
            EXPECT_EQ(contentOf(output), QString::fromUtf8(c.after));
        }
        EXPECT_TRUE(files.encoderPath().isEmpty());
        EXPECT_TRUE(files.workDir().isEmpty());
        EXPECT_EQ(entriesOf(dir.path()), c.after ? QStringList{"clip.mp4"} : QStringList{});
    }
}

// A folder took the output's place while the encoder ran: the finished video cannot go there.
// It is told, with the place, and neither the folder nor the encoder's file is left changed.
TEST(ExportFilesTest, AVideoThatCannotBeMovedIntoPlaceIsAFailure)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString output = dir.filePath("clip.mp4");
    ExportFiles files;
    ASSERT_TRUE(files.prepare(output));
    ASSERT_TRUE(writeFile(files.encoderPath(), "video"));
    ASSERT_TRUE(QDir(dir.path()).mkpath("clip.mp4/inside"));
    EXPECT_FALSE(files.finish());
    EXPECT_TRUE(files.errorString().startsWith("the video could not be moved to " + output + ": "))
        << qPrintable(files.errorString());
    EXPECT_TRUE(QFileInfo(dir.filePath("clip.mp4/inside")).isDir());
    EXPECT_EQ(entriesOf(dir.path()), QStringList{"clip.mp4"});
}

// Whether the encoder wrote its video is read from its own file, not from the output beside it
// (a file that was there says nothing about this run).
TEST(ExportFilesTest, TheEncodersOwnFileTellsWhetherItWroteAVideo)
{
    struct Case {
        const char *name;
        const char *written;  // nullptr: no file
        QString problem;
    };
    const Case cases[] = {
        {"nothing", nullptr, QStringLiteral("the encoder wrote no file")},
        {"empty", "", QStringLiteral("the encoder wrote an empty file")},
        {"a video", "video", QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString output = dir.filePath("clip.mp4");
        ASSERT_TRUE(writeFile(output, "the operator's video"));
        ExportFiles files;
        ASSERT_TRUE(files.prepare(output));
        if (c.written) {
            ASSERT_TRUE(writeFile(files.encoderPath(), c.written));
        }
        EXPECT_EQ(files.outputProblem(), c.problem);
        files.discard();
    }
}

// A typed name without extension gets ".mp4", as a save dialog's default suffix would add it:
// the encoder chooses the container by the name and refuses a name without one. Its own file
// ends the same way.
TEST(ExportFilesTest, ANameWithoutExtensionGetsTheVideoSuffix)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QDir(dir.path()).mkpath("my.videos"));
    struct Case {
        QString typed;
        QString output;
    };
    const Case cases[] = {
        {dir.filePath("typed_export"), dir.filePath("typed_export.mp4")},
        {dir.filePath("typed_export."), dir.filePath("typed_export.mp4")},
        {dir.filePath("my.videos/typed_export"), dir.filePath("my.videos/typed_export.mp4")},
        {dir.filePath("clip.mp4"), dir.filePath("clip.mp4")},
        {dir.filePath("clip.MKV"), dir.filePath("clip.MKV")},
        {dir.filePath("my.videos/.mp4"), dir.filePath("my.videos/.mp4")},
    };
    for (const Case &c : cases) {
        ExportFiles files;
        ASSERT_TRUE(files.prepare(c.typed)) << qPrintable(c.typed) << ": " << qPrintable(files.errorString());
        EXPECT_EQ(files.outputPath(), c.output) << qPrintable(c.typed);
        EXPECT_EQ(QFileInfo(files.encoderPath()).suffix(), QFileInfo(c.output).suffix()) << qPrintable(c.typed);
        EXPECT_EQ(QFileInfo(files.encoderPath()).absolutePath(), QFileInfo(c.output).absolutePath());
        files.discard();
    }
    // A folder stays a folder, refused, not turned into a file beside it.
    ExportFiles files;
    ASSERT_TRUE(QDir(dir.path()).mkpath("plain"));
    EXPECT_FALSE(files.prepare(dir.filePath("plain")));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("plain.mp4")));
}

// What a "Start" would write over: a file, not a folder (refused) nor nothing.
TEST(ExportFilesTest, WhatAnExportWouldReplace)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(writeFile(dir.filePath("there.mp4"), "video"));
    ASSERT_TRUE(QDir(dir.path()).mkpath("folder.mp4"));
    EXPECT_TRUE(ExportFiles::wouldReplace(dir.filePath("there.mp4")));
    EXPECT_FALSE(ExportFiles::wouldReplace(dir.filePath("folder.mp4")));
    EXPECT_FALSE(ExportFiles::wouldReplace(dir.filePath("nothing.mp4")));
    EXPECT_FALSE(ExportFiles::wouldReplace(QString()));
}

// The program ends without tearing down: an export still running as its event loop ends leaves
// neither its half-written file nor its folder, and the file that was at its output stays; a
// finished one has its video in place.
TEST(ExportFilesTest, TheProgramsEndDiscardsARunStillGoing)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(writeFile(dir.filePath("running.mp4"), "the operator's video"));
    ExportFiles running;
    ExportFiles finished;
    ASSERT_TRUE(running.prepare(dir.filePath("running.mp4")));
    ASSERT_TRUE(finished.prepare(dir.filePath("finished.mp4")));
    const QString runningDir = running.workDir();
    ASSERT_TRUE(writeFile(running.encoderPath(), "half a video"));
    ASSERT_TRUE(writeFile(finished.encoderPath(), "video"));
    ASSERT_TRUE(finished.finish());

    QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
    QCoreApplication::exec();
    EXPECT_EQ(contentOf(dir.filePath("running.mp4")), QStringLiteral("the operator's video"));
    EXPECT_FALSE(QFileInfo::exists(runningDir));
    EXPECT_EQ(contentOf(dir.filePath("finished.mp4")), QStringLiteral("video"));
    EXPECT_EQ(entriesOf(dir.path()), (QStringList{"finished.mp4", "running.mp4"}));
}

// --- the preview and the export window on the real programs ------------------------------------------

namespace {

// The QML components over the fake gateway, the real mpv and ffmpeg behind recording wrappers on
// PATH, and a home folder of its own (where relative output names go).
class PreviewExport : public Recordings
{
protected:
    void SetUp() override
    {
        Recordings::SetUp();
        static const bool once = [] {
            I18n::create();
            registerQmlModule();
            return true;
        }();
        (void)once;
        ASSERT_TRUE(home.isValid());
        QString error;
        clip = FakeGateway::testClip(&error);
        ASSERT_FALSE(clip.isEmpty()) << qPrintable(error);
        gateway.setRecordings(R"({"2021":{"10":[15]}})", {{605}, {606}, {607}}, clip);
        RepoObjects::instance()->object("11")->setName("Front door");

        ASSERT_NO_FATAL_FAILURE(programs.install());
        savedHome = qgetenv("HOME");
        qputenv("HOME", home.path().toUtf8());
        AppSettings::instance()->setMpv("mpv");
        AppSettings::instance()->setFfmpeg("ffmpeg");
    }

    void TearDown() override
    {
        root.reset();
        qputenv("HOME", savedHome);
        Recordings::TearDown();
    }

    // Makes the component (a file of the resources) inside an item that collects the messages
    // shown to the operator: the main window's, and those the component shows over itself (read
    // and closed as the operator would).
    QObject *make(const QString &component)
    {
        const QByteArray text = "import QtQuick 2.13\nimport selvano 1.0\nItem {\n"
                                "  property var errors: []\n"
                                "  property alias target: target\n"
                                "  " +
                                component.toUtf8() +
                                " { id: target }\n"
                                "  function watch(own) { own.openedChanged.connect(function() { if (own.opened) { "
                                "errors.push(own.text); own.close() } }) }\n"
                                "  Component.onCompleted: {\n"
                                "    Config.message._error = function(m) { errors.push(m) }\n"
                                "    for (var i = 0; i < target.data.length; ++i)\n"
                                "      if (target.data[i].objectName === 'downloadMessage')\n"
                                "        watch(target.data[i])\n"
                                "  }\n}\n";
        QQmlComponent c(&engine);
        c.setData(text, QUrl("qrc:/test_previewexport.qml"));
        root.reset(c.create());
        EXPECT_NE(root, nullptr) << qPrintable(c.errorString());
        return root ? root->property("target").value<QObject *>() : nullptr;
    }

    QStringList errors() const { return root->property("errors").toStringList(); }

    QObject *child(QObject *parent, const char *name) { return parent->findChild<QObject *>(QString::fromLatin1(name)); }

    QString spanQuery(const QString &serialEncoded = "S1") const
    {
        return "stream=" + serialEncoded + QStringLiteral("&min_from=%1&min_to=%2").arg(k1005).arg(k1007);
    }
    QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(gateway.port()); }

    // The export window for stream 11 on 2021-10-15, minutes 605 to 607.
    QQuickWindow *exportWindow(int padding, const QString &logo, const QString &output)
    {
        auto *w = qobject_cast<QQuickWindow *>(make("WinDowload"));
        if (!w)
            return nullptr;
        w->setProperty("objectInstance", QVariant::fromValue(RepoObjects::instance()->object("11").get()));
        w->setProperty("year", "2021");
        w->setProperty("month", "10");
        w->setProperty("date", "15");
        w->setProperty("startMin", 605);
        w->setProperty("endMin", 607);
        w->setProperty("videoPadding", padding);
        w->setProperty("waterMark", logo);
        w->show();
        child(w, "locationField")->setProperty("text", output);
        return w;
    }

    bool pressStart(QQuickWindow *w)
    {
        QObject *start = child(w, "startButton");
        if (!start->property("enabled").toBool())
            return false;
        QMetaObject::invokeMethod(start, "clicked");
        return true;
    }

    // The export window of a video that never ends, started and under way (the encoder's file
    // written to); nullptr if it did not get there.
    QQuickWindow *runningExport(const QString &output)
    {
        gateway.setResponse("/chunks", HttpResponse::endless(clip, 300, "video/mp2t"));
        QQuickWindow *w = exportWindow(0, QString(), output);
        if (w == nullptr || !pressStart(w)
            || !waitUntil([&] { return !child(w, "frameLabel")->property("text").toString().isEmpty(); }, kProgramWaitMs)
            || !QFile::exists(encoderFile(w)))
            return nullptr;
        return w;
    }

    // The file the window's running export has its encoder write.
    QString encoderFile(QQuickWindow *w) { return w->findChild<ExportFiles *>()->encoderPath(); }

    // The question whether to replace a file that is there, open in the window; nullptr if not.
    QObject *openQuestion(QQuickWindow *w)
    {
        QObject *question = child(w, "replaceQuestion");
        return question && question->property("opened").toBool() ? question : nullptr;
    }

    // Answers the open question with its button ("replaceYes" or "replaceNo").
    bool answer(QQuickWindow *w, const char *button)
    {
        QObject *question = openQuestion(w);
        if (!question)
            return false;
        auto *content = question->property("contentItem").value<QQuickItem *>();
        QObject *b = content ? content->findChild<QObject *>(QString::fromLatin1(button)) : nullptr;
        if (!b)
            return false;
        QMetaObject::invokeMethod(b, "clicked");
        return waitUntil([&] { return !child(w, "replaceQuestion")->property("visible").toBool(); }, kWaitMs);
    }

    // The entries of a folder that the encoder's files are named like.
    static QStringList encoderFilesIn(const QString &folder)
    {
        return QDir(folder).entryList({QStringLiteral(".selvano-export-*")},
                                      QDir::AllEntries | QDir::Hidden | QDir::System);
    }

    // Runs an export to output that is to fail (replacing the file there: asked, and agreed). Its
    // failure as told, once the window is idle, not finished and not saying "Finished"; empty if
    // it is not so. The window goes to *window.
    QString failedExport(const QString &output, QQuickWindow **window, bool replace = false)
    {
        QQuickWindow *w = *window = exportWindow(0, QString(), output);
        if (!w || !pressStart(w) || (replace && !answer(w, "replaceYes")) || !waitIdle(w)
            || w->property("isFinished").toBool() || errors().size() != 1
            || child(w, "outcomeLabel")->property("text").toString() == QLatin1String("Finished"))
            return QString();
        return errors().first();
    }

    bool waitIdle(QQuickWindow *w)
    {
        return waitUntil([&] { return !w->property("isProcessing").toBool(); }, kProgramWaitMs);
    }

    wrappedprograms::WrappedPrograms programs;
    QTemporaryDir home;
    QByteArray clip;
    QByteArray savedHome;
    QQmlEngine engine;
    std::unique_ptr<QObject> root;
};

}  // namespace

TEST_F(PreviewExport, PreviewStartsThePlayerWithFourArgumentsAndItFetchesTheSpan)
{
    QObject *preview = make("ElementPlayPreview");
    ASSERT_NE(preview, nullptr);
    auto *player = qobject_cast<ProcessController *>(child(preview, "previewPlayer"));
    ASSERT_NE(player, nullptr);
    QSignalSpy started(player, &ProcessController::started);
    QSignalSpy running(player, &ProcessController::isRunningChanged);
    preview->setProperty("objectInstance", QVariant::fromValue(RepoObjects::instance()->object("11").get()));
    preview->setProperty("year", "2021");
    preview->setProperty("month", "10");
    preview->setProperty("date", "15");
    preview->setProperty("minStart", 605);
    preview->setProperty("minEnd", 607);
    preview->setProperty("padding", 20);
    QMetaObject::invokeMethod(preview, "openPreview");

    // The real player asks the gateway for the subtitles and the video of the span.
    ASSERT_TRUE(gateway.waitForRequests("/chunks", 1, kProgramWaitMs)) << qPrintable(programs.filePath("mpv.log"));
    ASSERT_TRUE(gateway.waitForRequests("/sub", 1, kProgramWaitMs));
    EXPECT_EQ(programs.arguments("mpv"),
              (QStringList{"--title=Dravik Previewer", "--vf=pad=iw+20:ih:20:0",
                           "--sub-file=" + base() + "/sub?" + spanQuery(), base() + "/chunks?" + spanQuery()}));
    EXPECT_EQ(gateway.requestsFor("/chunks").first().target, ("/chunks?" + spanQuery()).toUtf8());
    // Detached: nothing is heard from it.
    EXPECT_EQ(started.count(), 0);
    EXPECT_EQ(running.count(), 0);
    EXPECT_TRUE(errors().isEmpty()) << qPrintable(errors().join('\n'));
}

TEST_F(PreviewExport, PreviewOfAStreamNoViewFollowsAndOfAnOddSerial)
{
    // Nothing follows stream 12: its gateway's address comes from the object tree; its serial is
    // encoded in both addresses.
    QObject *preview = make("ElementPlayPreview");
    ASSERT_NE(preview, nullptr);
    QMetaObject::invokeMethod(preview, "previewSpan",
                              Q_ARG(QVariant, QVariant::fromValue(RepoObjects::instance()->object("12").get())),
                              Q_ARG(QVariant, 2021), Q_ARG(QVariant, 10), Q_ARG(QVariant, 15), Q_ARG(QVariant, 605),
                              Q_ARG(QVariant, 607), Q_ARG(QVariant, 0));
    ASSERT_TRUE(gateway.waitForRequests("/chunks", 1, kProgramWaitMs));
    const QString odd = QStringLiteral("S%202%26x%3D%2B%25%23");
    EXPECT_EQ(programs.arguments("mpv").mid(1),
              (QStringList{"--vf=pad=iw+0:ih:0:0", "--sub-file=" + base() + "/sub?" + spanQuery(odd),
                           base() + "/chunks?" + spanQuery(odd)}));
    EXPECT_EQ(gateway.requestsFor("/chunks").first().queryItem("stream"), kOddSerial);
}

TEST_F(PreviewExport, PreviewWithoutAPlayerOrASpanIsReported)
{
    QObject *preview = make("ElementPlayPreview");
    ASSERT_NE(preview, nullptr);
    QVariant stream = QVariant::fromValue(RepoObjects::instance()->object("11").get());
    // A day that does not exist.
    QMetaObject::invokeMethod(preview, "previewSpan", Q_ARG(QVariant, stream), Q_ARG(QVariant, 2021),
                              Q_ARG(QVariant, 2), Q_ARG(QVariant, 30), Q_ARG(QVariant, 605), Q_ARG(QVariant, 607),
                              Q_ARG(QVariant, 0));
    ASSERT_EQ(errors().size(), 1);
    EXPECT_TRUE(errors().first().startsWith("Couldn't preview")) << qPrintable(errors().first());
    // No player on PATH.
    AppSettings::instance()->setMpv(programs.filePath("no-such-player"));
    QMetaObject::invokeMethod(preview, "previewSpan", Q_ARG(QVariant, stream), Q_ARG(QVariant, 2021),
                              Q_ARG(QVariant, 10), Q_ARG(QVariant, 15), Q_ARG(QVariant, 605), Q_ARG(QVariant, 607),
                              Q_ARG(QVariant, 0));
    ASSERT_TRUE(waitUntil([&] { return errors().size() == 2; }, kWaitMs));
    EXPECT_TRUE(errors().last().startsWith("Couldn't start the player")) << qPrintable(errors().last());
    EXPECT_EQ(gateway.requestCount("/chunks"), 0);
}

TEST_F(PreviewExport, ExportWithoutLogoRunsTheEncoderInItsOwnFolder)
{
    const QString output = home.filePath("S1_20211015_1005.mp4");
    QQuickWindow *w = exportWindow(20, QString(), output);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(child(w, "durationField")->property("text").toString(), QStringLiteral("10:05 to 10:08 (3 minutes)"));
    EXPECT_EQ(child(w, "titleField")->property("text").toString(), QStringLiteral("Front door"));
    ASSERT_TRUE(pressStart(w));
    ASSERT_TRUE(waitIdle(w));
    EXPECT_TRUE(w->property("isFinished").toBool()) << qPrintable(errors().join('\n'));
    EXPECT_TRUE(errors().isEmpty()) << qPrintable(errors().join('\n'));

    // The subtitles of the span, downloaded into the folder the encoder ran in, which is gone now.
    ASSERT_EQ(gateway.requestCount("/sub"), 1);
    EXPECT_EQ(gateway.requestsFor("/sub").first().target, ("/sub?" + spanQuery()).toUtf8());
    QFile sub(programs.filePath("ffmpeg.sub"));
    ASSERT_TRUE(sub.open(QIODevice::ReadOnly));
    EXPECT_EQ(sub.readAll(), FakeGateway::subtitleAss());
    QFile cwdFile(programs.filePath("ffmpeg.cwd"));
    ASSERT_TRUE(cwdFile.open(QIODevice::ReadOnly));
    const QString cwd = QString::fromUtf8(cwdFile.readAll()).trimmed();
    EXPECT_TRUE(cwd.startsWith(QDir::tempPath())) << qPrintable(cwd);
    EXPECT_NE(cwd, QDir::tempPath());
    EXPECT_FALSE(QFileInfo::exists(cwd));

    // The encoder wrote beside the output, with its extension; that file has become the output.
    const QStringList arguments = programs.arguments("ffmpeg");
    ASSERT_EQ(arguments.size(), 8);
    EXPECT_EQ(arguments.mid(0, 7),
              (QStringList{"-y", "-i", base() + "/chunks?" + spanQuery(), "-vf", "pad=iw+20:ih:20:0,ass=sub.ass",
                           "-vsync", "2"}));
    EXPECT_NE(arguments.last(), output);
    EXPECT_EQ(QFileInfo(arguments.last()).absolutePath(), home.path());
    EXPECT_EQ(QFileInfo(arguments.last()).suffix(), QStringLiteral("mp4"));
    EXPECT_TRUE(encoderFilesIn(home.path()).isEmpty()) << qPrintable(encoderFilesIn(home.path()).join(' '));
    // The picture widened by the padding; progress shown.
    EXPECT_EQ(videoWidth(output), 320 + 20);
    EXPECT_GT(child(w, "frameLabel")->property("text").toString().toInt(), 0);
    EXPECT_TRUE(child(w, "timeLabel")->property("text").toString().startsWith("00:00:0"));
    EXPECT_EQ(child(w, "outcomeLabel")->property("text").toString(), QStringLiteral("Finished"));
    // Done: Start stays disabled until the window is shown again; Close works.
    EXPECT_FALSE(child(w, "startButton")->property("enabled").toBool());
    EXPECT_TRUE(child(w, "closeButton")->property("enabled").toBool());
}

TEST_F(PreviewExport, ExportWithLogoAndARelativeOutputName)
{
    QImage logo(40, 30, QImage::Format_RGB32);
    logo.fill(Qt::red);
    const QString logoPath = home.filePath("logo.png");
    ASSERT_TRUE(logo.save(logoPath));
    // An output name starting with "-" is no option: it becomes a file in the home folder.
    QQuickWindow *w = exportWindow(0, logoPath, "-export.mp4");
    ASSERT_NE(w, nullptr);
    child(w, "paddingBox")->setProperty("value", 16);
    ASSERT_TRUE(pressStart(w));
    ASSERT_TRUE(waitIdle(w));
    EXPECT_TRUE(w->property("isFinished").toBool()) << qPrintable(errors().join('\n'));
    const QString output = home.filePath("-export.mp4");
    const QStringList arguments = programs.arguments("ffmpeg");
    ASSERT_EQ(arguments.size(), 18);
    EXPECT_EQ(arguments.mid(0, 17),
              (QStringList{"-y", "-i", base() + "/chunks?" + spanQuery(), "-i", logoPath, "-filter_complex",
                           "[0:v]pad=iw+16:ih:16:0[pad];[pad]ass=sub.ass[sub];[sub][1:v]overlay=x=(main_w-overlay_w)-10:"
                           "y=(main_h-overlay_h)-10[water]",
                           "-map", "[water]", "-map", "0:a:?", "-vsync", "2", "-vcodec", "libx264", "-acodec", "copy"}));
    EXPECT_EQ(QFileInfo(arguments.last()).absolutePath(), home.path());
    EXPECT_FALSE(QFileInfo(arguments.last()).fileName().startsWith('-')) << qPrintable(arguments.last());
    EXPECT_EQ(videoWidth(output), 320 + 16);
    EXPECT_EQ(child(w, "locationField")->property("text").toString(), output);
}

// A name typed without ".mp4" exports a video to that name with ".mp4", the field showing it. A
// failing export says why over the export window itself, where the operator is.
TEST_F(PreviewExport, TypedNameWithoutExtensionExportsAndAFailureIsToldOverTheWindow)
{
    QQuickWindow *w = exportWindow(0, QString(), home.filePath("typed_export"));
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(pressStart(w));
    ASSERT_TRUE(waitIdle(w));
    EXPECT_TRUE(w->property("isFinished").toBool()) << qPrintable(errors().join('\n'));
    EXPECT_TRUE(errors().isEmpty()) << qPrintable(errors().join('\n'));
    const QString output = home.filePath("typed_export.mp4");
    EXPECT_EQ(videoWidth(output), 320);
    EXPECT_EQ(child(w, "locationField")->property("text").toString(), output);

    // The encoder fails: the message opens in the export window, not in the main window's.
    QObject *message = child(w, "downloadMessage");
    ASSERT_NE(message, nullptr);
    AppSettings::instance()->setFfmpeg(programs.filePath("no-such-encoder"));
    w->setProperty("isFinished", false);
    const int before = errors().size();
    QSignalSpy opened(message, SIGNAL(opened()));
    ASSERT_TRUE(pressStart(w));
    // Onto the video just made: asked first, agreed; the video stays, the run having failed.
    ASSERT_TRUE(answer(w, "replaceYes"));
    ASSERT_TRUE(waitIdle(w));
    EXPECT_EQ(videoWidth(output), 320);
    ASSERT_TRUE(waitUntil([&] { return opened.count() == 1; }, kWaitMs));
    ASSERT_EQ(errors().size(), before + 1);
    EXPECT_TRUE(errors().last().startsWith("Couldn't start the encoder")) << qPrintable(errors().last());
}

TEST_F(PreviewExport, CancelledExportIsNoSuccessAndLeavesNoFile)
{
    // A video that never ends: the encoder is still at work when Cancel is pressed.
    const QString output = home.filePath("cancelled.mp4");
    QQuickWindow *w = runningExport(output);
    ASSERT_NE(w, nullptr);
    QObject *cancel = child(w, "cancelButton");
    ASSERT_TRUE(cancel->property("enabled").toBool());
    QMetaObject::invokeMethod(cancel, "clicked");
    ASSERT_TRUE(waitIdle(w));
    EXPECT_FALSE(w->property("isFinished").toBool());
    EXPECT_EQ(child(w, "outcomeLabel")->property("text").toString(), QStringLiteral("Export cancelled"));
    EXPECT_FALSE(QFile::exists(output));
    EXPECT_TRUE(encoderFilesIn(home.path()).isEmpty()) << qPrintable(encoderFilesIn(home.path()).join(' '));
    // The window is usable again.
    EXPECT_TRUE(child(w, "startButton")->property("enabled").toBool());
    EXPECT_TRUE(child(w, "closeButton")->property("enabled").toBool());
    EXPECT_FALSE(cancel->property("visible").toBool());
}

// The operator leaves the page while its export runs: the window goes with the page, and with it
// the encoder, the export's folder and its half-written output.
TEST_F(PreviewExport, LeavingThePageEndsItsExportAndLeavesNoFile)
{
    const QString output = home.filePath("left.mp4");
    QQuickWindow *w = runningExport(output);
    ASSERT_NE(w, nullptr);
    auto *files = w->findChild<ExportFiles *>();
    ASSERT_NE(files, nullptr);
    const QString folder = files->workDir();
    ASSERT_TRUE(QFileInfo(folder).isDir());
    const QString written = files->encoderPath();
    // The encoder: the one child of ours running ffmpeg.
    ASSERT_EQ(runningEncoders().size(), 1);

    MessageCapture messages;
    root.reset();
    EXPECT_TRUE(runningEncoders().isEmpty());
    EXPECT_FALSE(QFile::exists(output));
    EXPECT_FALSE(QFile::exists(written));
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_TRUE(messages.matching("Destroyed while process").isEmpty()) << qPrintable(messages.messages().join('\n'));
}

TEST_F(PreviewExport, EncoderFailureAndMissingEncoderAreReportedAsFailures)
{
    // The gateway has no video: the encoder ends with a non-zero code before writing; the file the
    // user already had there stays as it was.
    gateway.setResponse("/chunks", HttpResponse::error(404));
    const QString output = home.filePath("existing.mp4");
    {
        QFile f(output);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("earlier export");
    }
    QQuickWindow *w = exportWindow(0, QString(), output);
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(pressStart(w));
    // Asked first; agreed.
    ASSERT_TRUE(answer(w, "replaceYes"));
    ASSERT_TRUE(waitIdle(w));
    EXPECT_FALSE(w->property("isFinished").toBool());
    ASSERT_EQ(errors().size(), 1);
    const QString failure = errors().first();
    EXPECT_TRUE(failure.startsWith("The export failed: the encoder ended with code")) << qPrintable(failure);
    QFile kept(output);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("earlier export"));
    EXPECT_TRUE(encoderFilesIn(home.path()).isEmpty()) << qPrintable(encoderFilesIn(home.path()).join(' '));
    EXPECT_TRUE(child(w, "startButton")->property("enabled").toBool());

    // No encoder at all.
    AppSettings::instance()->setFfmpeg(programs.filePath("no-such-encoder"));
    ASSERT_TRUE(pressStart(w));
    ASSERT_TRUE(answer(w, "replaceYes"));
    ASSERT_TRUE(waitIdle(w));
    EXPECT_FALSE(w->property("isFinished").toBool());
    ASSERT_EQ(errors().size(), 2);
    EXPECT_TRUE(errors().last().startsWith("Couldn't start the encoder")) << qPrintable(errors().last());
    EXPECT_TRUE(child(w, "startButton")->property("enabled").toBool());
}

TEST_F(PreviewExport, SubtitleDownloadFailureStopsTheExport)
{
    gateway.setResponse("/sub", HttpResponse::error(404));
    QQuickWindow *w = exportWindow(0, QString(), home.filePath("nosub.mp4"));
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(pressStart(w));
    ASSERT_TRUE(waitIdle(w));
    EXPECT_EQ(errors(), QStringList{"Couldn't download pos for: Front door"});
    EXPECT_FALSE(QFile::exists(programs.filePath("ffmpeg.args")));
    EXPECT_EQ(gateway.requestCount("/chunks"), 0);
    EXPECT_TRUE(child(w, "startButton")->property("enabled").toBool());
}

// The gateway's video stalls (its slow mode: the first part, then only filler): the encoder,
// blocked on its network read, does not heed the request to end. Cancel still ends the export
// within seconds, with the encoder gone and no file left, and the window can be closed meanwhile.
TEST_F(PreviewExport, CancelOverAStalledLinkEndsTheEncoderWithinSeconds)
{
    QString error;
    const QByteArray longClip = FakeGateway::longTestClip(&error);
    ASSERT_FALSE(longClip.isEmpty()) << qPrintable(error);
    const QString output = home.filePath("stalled.mp4");
    gateway.setResponse("/chunks", HttpResponse::slowVideo(longClip));
    QQuickWindow *w = exportWindow(0, QString(), output);
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(pressStart(w));
    // The encoder is at work on the first part, writing the output; then the rest does not come.
    ASSERT_TRUE(
        waitUntil([&] { return !child(w, "frameLabel")->property("text").toString().isEmpty(); }, kProgramWaitMs));
    ASSERT_TRUE(QFile::exists(encoderFile(w)));
    ASSERT_EQ(runningEncoders().size(), 1);
    QTest::qWait(2000);
    ASSERT_TRUE(w->property("isProcessing").toBool());
    QObject *cancel = child(w, "cancelButton");
    ASSERT_TRUE(cancel->property("enabled").toBool());
    QElapsedTimer took;
    took.start();
    QMetaObject::invokeMethod(cancel, "clicked");
    // Cancel and Close are not both disabled while the encoder is being ended.
    EXPECT_TRUE(cancel->property("enabled").toBool() || child(w, "closeButton")->property("enabled").toBool());
    ASSERT_TRUE(waitUntil([&] { return !w->property("isProcessing").toBool(); }, 20000));
    // Seconds, not the stalled link's wait of tens of seconds: ending the encoder takes its grace of
    // 1.5 s at most, and a loaded machine a few seconds more.
    std::printf("cancelling took %lld ms\n", static_cast<long long>(took.elapsed()));
    EXPECT_LT(took.elapsed(), 10000);
    EXPECT_TRUE(waitUntil([&] { return runningEncoders().isEmpty(); }, 2000));
    EXPECT_EQ(child(w, "outcomeLabel")->property("text").toString(), QStringLiteral("Export cancelled"));
    EXPECT_FALSE(QFile::exists(output));
    EXPECT_TRUE(encoderFilesIn(home.path()).isEmpty()) << qPrintable(encoderFilesIn(home.path()).join(' '));
    EXPECT_TRUE(errors().isEmpty()) << qPrintable(errors().join('\n'));
}

// The encoder ends with code 0 although the output is no video: it printed a write failure (a
// full disk), wrote an empty file, or wrote none. Each is a failure, said so, with no file left.
TEST_F(PreviewExport, EncoderThatEndsWellWithoutAVideoIsAFailure)
{
    struct Case {
        const char *name;
        QByteArray script;  // the encoder's stand-in; its last argument is the output
        QString says;       // in the failure's text
    };
    const Case cases[] = {
        {"disk full",
         "printf 'ftyp' > \"$out\"\necho '[mp4 @ 0x1] Error writing trailer of x.mp4: No space left on "
         "device' >&2\n",
         "No space left on device"},
        {"empty output", ": > \"$out\"\n", "empty"},
        {"no output", "", "no file"},
    };
    // Onto a new file, and onto one that is there (replacing it agreed), which stays as it was.
    for (const bool existing : {false, true})
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name);
            SCOPED_TRACE(existing ? "onto an existing file" : "onto a new file");
            const QString encoder = home.filePath("encoder.sh");
            ASSERT_NO_FATAL_FAILURE(
                wrappedprograms::writeScript(encoder, "#!/bin/sh\nfor out; do :; done\n" + c.script + "exit 0\n"));
            AppSettings::instance()->setFfmpeg(encoder);
            const QString output = home.filePath("full.mp4");
            if (existing) {
                QFile f(output);
                ASSERT_TRUE(f.open(QIODevice::WriteOnly));
                f.write("the operator's video");
            }
            QQuickWindow *w = nullptr;
            const QString failure = failedExport(output, &w, existing);
            ASSERT_NE(w, nullptr);
            EXPECT_TRUE(failure.startsWith("The export failed")) << qPrintable(failure);
            EXPECT_TRUE(failure.contains(c.says)) << qPrintable(failure);
            EXPECT_EQ(contentOf(output), existing ? QStringLiteral("the operator's video") : QStringLiteral("(no file)"));
            EXPECT_TRUE(encoderFilesIn(home.path()).isEmpty()) << qPrintable(encoderFilesIn(home.path()).join(' '));
        }
}

// The encoder fails at once: its words may be read before the news that it started (both wait
// while the program is busy, and Qt reads them in either order). They still count, and the export
// is a failure: the words were once cleared on that news, and the encoder's file taken as the video.
TEST_F(PreviewExport, WordsOfAnEncoderReadBeforeItsStartIsToldStillCount)
{
    const QString encoder = home.filePath("encoder.sh");
    ASSERT_NO_FATAL_FAILURE(wrappedprograms::writeScript(
        encoder, "#!/bin/sh\nfor out; do :; done\nprintf 'ftyp' > \"$out\"\nexit 0\n"));
    AppSettings::instance()->setFfmpeg(encoder);
    const QString output = home.filePath("early.mp4");
    QQuickWindow *w = exportWindow(0, QString(), output);
    ASSERT_NE(w, nullptr);
    auto *encoderProcess = qobject_cast<ProcessController *>(child(w, "encoder"));
    ASSERT_NE(encoderProcess, nullptr);
    // The encoder's words, told as its arguments are set, just before its start.
    const QString words = QStringLiteral("[mp4 @ 0x1] Error writing trailer of x.mp4: No space left on device\n");
    QObject early;
    QObject::connect(encoderProcess, &ProcessController::argumentsChanged, &early,
                     [&] { emit encoderProcess->receivedStderrData(words); });
    ASSERT_TRUE(pressStart(w));
    ASSERT_TRUE(waitIdle(w));
    EXPECT_FALSE(w->property("isFinished").toBool());
    ASSERT_EQ(errors().size(), 1) << qPrintable(errors().join('\n'));
    EXPECT_TRUE(errors().first().startsWith("The export failed: the disk is full")) << qPrintable(errors().first());
    EXPECT_EQ(contentOf(output), QStringLiteral("(no file)"));
    EXPECT_TRUE(encoderFilesIn(home.path()).isEmpty()) << qPrintable(encoderFilesIn(home.path()).join(' '));
}

// The disk fills while the encoder writes: whatever code it ends with, the operator is told that
// the disk is full, the log has the encoder's line, and no file is left.
TEST_F(PreviewExport, AFullDiskIsToldInWordsWhateverTheEncodersCode)
{
    const QString line = QStringLiteral("av_interleaved_write_frame(): No space left on device");
    for (const int code : {1, 0}) {
        SCOPED_TRACE(code);
        const QString encoder = home.filePath("encoder.sh");
        ASSERT_NO_FATAL_FAILURE(wrappedprograms::writeScript(
            encoder, "#!/bin/sh\nfor out; do :; done\nprintf 'ftyp' > \"$out\"\necho '" + line.toUtf8() +
                         "' >&2\necho 'Conversion failed!' >&2\nexit " + QByteArray::number(code) + "\n"));
        AppSettings::instance()->setFfmpeg(encoder);
        const QString output = home.filePath("full.mp4");
        MessageCapture log;
        QQuickWindow *w = nullptr;
        const QString failure = failedExport(output, &w);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(failure, "The export failed: the disk is full (the encoder reported \"" + line + "\")");
        EXPECT_EQ(child(w, "outcomeLabel")->property("text").toString(), failure);
        EXPECT_EQ(log.matching("disk is full").size(), 1) << qPrintable(log.messages().join('\n'));
        EXPECT_EQ(log.matching(line).size(), 1) << qPrintable(log.messages().join('\n'));
        EXPECT_FALSE(QFile::exists(output));
        EXPECT_TRUE(encoderFilesIn(home.path()).isEmpty()) << qPrintable(encoderFilesIn(home.path()).join(' '));
    }
}

// The finished video cannot take its place (a folder was put there while the encoder ran): the
// export failed, said so with the place, and the encoder's file does not stay.
TEST_F(PreviewExport, AVideoThatCannotTakeItsPlaceIsAFailure)
{
    const QString output = home.filePath("moved.mp4");
    const QString encoder = home.filePath("encoder.sh");
    ASSERT_NO_FATAL_FAILURE(wrappedprograms::writeScript(
        encoder, "#!/bin/sh\nfor out; do :; done\nprintf 'video' > \"$out\"\nmkdir -p '" + output.toUtf8()
                     + "/inside'\nexit 0\n"));
    AppSettings::instance()->setFfmpeg(encoder);
    QQuickWindow *w = nullptr;
    const QString failure = failedExport(output, &w);
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(failure.startsWith("The export failed: the video could not be moved to " + output + ": "))
        << qPrintable(failure);
    EXPECT_EQ(child(w, "outcomeLabel")->property("text").toString(), failure);
    EXPECT_TRUE(QFileInfo(output + "/inside").isDir());
    EXPECT_TRUE(encoderFilesIn(home.path()).isEmpty()) << qPrintable(encoderFilesIn(home.path()).join(' '));
}

// A file chosen in a save dialog that asks by itself (the platform's own) is not asked about
// again at "Start"; one chosen in Qt Quick's dialog, which does not ask, or typed, is. What was
// agreed holds for that file and one "Start" only.
TEST_F(PreviewExport, AFileTheSaveDialogAskedAboutIsNotAskedAboutTwice)
{
    const QString output = home.filePath("there.mp4");
    const QString other = home.filePath("other.mp4");
    for (const QString &path : {output, other}) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("the operator's video");
    }
    QQuickWindow *w = exportWindow(0, QString(), QString());
    ASSERT_NE(w, nullptr);
    auto choose = [&](const QString &path, bool dialogAsked) {
        QMetaObject::invokeMethod(w, "chooseLocation", Q_ARG(QVariant, path), Q_ARG(QVariant, dialogAsked));
    };
    auto question = [&] {
        QObject *q = openQuestion(w);
        return q ? q->property("path").toString() : QString();
    };

    // Qt Quick's dialog did not ask: "Start" does.
    choose(output, false);
    ASSERT_TRUE(pressStart(w));
    EXPECT_EQ(question(), output);
    ASSERT_TRUE(answer(w, "replaceNo"));
    // A name typed after the platform's dialog asked about another file: asked.
    choose(output, true);
    child(w, "locationField")->setProperty("text", other);
    ASSERT_TRUE(pressStart(w));
    EXPECT_EQ(question(), other);
    ASSERT_TRUE(answer(w, "replaceNo"));
    EXPECT_EQ(gateway.requestCount("/sub"), 0);
    EXPECT_FALSE(w->property("isProcessing").toBool());

    // The platform's dialog asked: "Start" exports at once, and the video replaces the file.
    choose(output, true);
    ASSERT_TRUE(pressStart(w));
    EXPECT_EQ(openQuestion(w), nullptr);
    ASSERT_TRUE(waitIdle(w));
    EXPECT_TRUE(w->property("isFinished").toBool()) << qPrintable(errors().join('\n'));
    EXPECT_EQ(videoWidth(output), 320);
    EXPECT_TRUE(encoderFilesIn(home.path()).isEmpty()) << qPrintable(encoderFilesIn(home.path()).join(' '));

    // That agreement is spent: the next "Start" to the file asks again.
    w->setProperty("isFinished", false);
    ASSERT_TRUE(pressStart(w));
    EXPECT_EQ(question(), output);
    ASSERT_TRUE(answer(w, "replaceNo"));
    EXPECT_EQ(gateway.requestCount("/sub"), 1);
}

// "Browse" proposes the file the export would be: serial, day and first minute, ".mp4", in the
// folder of the last export. A serial is a name, never a path.
TEST_F(PreviewExport, SaveDialogProposesTheNameInTheLastFolder)
{
    QQuickWindow *w = exportWindow(0, QString(), QString());
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    auto browseAndRead = [&](QString *folder, QString *proposed) {
        QObject *browse = child(w, "locationBrowseButton");
        ASSERT_NE(browse, nullptr);
        QMetaObject::invokeMethod(browse, "clicked");
        QObject *dialog = nullptr;
        ASSERT_TRUE(waitUntil(
            [&] {
                for (QObject *d : w->findChildren<QObject *>(QStringLiteral("fileDialog")))
                    if (d->property("visible").toBool())
                        dialog = d;
                return dialog != nullptr;
            },
            kWaitMs));
        *folder = dialog->property("folder").toUrl().toLocalFile();
        // The Qt Quick dialog's path field: the text that is a path.
        auto *content = dialog->property("contentItem").value<QQuickItem *>();
        ASSERT_NE(content, nullptr);
        waitUntil(
            [&] {
                for (QQuickItem *item : content->findChildren<QQuickItem *>())
                    if (item->property("text").toString().endsWith(QLatin1String(".mp4")))
                        *proposed = item->property("text").toString();
                return !proposed->isEmpty();
            },
            kWaitMs);
        QMetaObject::invokeMethod(dialog, "close");
    };

    // Before any export: the home folder.
    QString folder;
    QString proposed;
    ASSERT_NO_FATAL_FAILURE(browseAndRead(&folder, &proposed));
    EXPECT_EQ(folder, ExportFiles::lastFolder());
    EXPECT_EQ(proposed, QDir(ExportFiles::lastFolder()).filePath("S1_20211015_1005.mp4"));

    // After an export into another folder: there, and a serial that reads as a path stays a name.
    ASSERT_TRUE(QDir(home.path()).mkpath("exports"));
    ExportFiles other;
    ASSERT_TRUE(other.prepare(home.filePath("exports/first.mp4")));
    other.discard();
    RepoObjects::instance()->object("11")->setSerial("../../etc/passwd");
    proposed.clear();
    ASSERT_NO_FATAL_FAILURE(browseAndRead(&folder, &proposed));
    EXPECT_EQ(folder, home.filePath("exports"));
    EXPECT_EQ(proposed, home.filePath("exports/_._.._etc_passwd_20211015_1005.mp4"));
    QVariant name;
    QMetaObject::invokeMethod(w, "suggestedName", Q_RETURN_ARG(QVariant, name));
    EXPECT_FALSE(name.toString().contains('/')) << qPrintable(name.toString());
}

TEST(ExportFileName, ASerialIsANameNeverAPath)
{
    struct Case {
        const char *text;
        const char *name;
    };
    const Case cases[] = {
        {"CAM1_20211015_1004", "CAM1_20211015_1004"},
        {"../../etc/passwd", "_._.._etc_passwd"},
        {"..", "_."},
        {".hidden", "_hidden"},
        {"a\\b", "a_b"},
        {"tab\there\nnewline", "tab_here_newline"},
        {"", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ExportFiles::fileName(QString::fromUtf8(c.text)), QString::fromUtf8(c.name)) << c.text;
}
