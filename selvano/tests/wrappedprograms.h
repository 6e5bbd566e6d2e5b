#pragma once

// The real player and encoder ("mpv" and "ffmpeg") behind wrapper scripts put first on PATH, for the
// tests that have the program start them. Each wrapper writes the arguments it was given, one a line,
// to <name>.args in its folder, then runs the real program. The player runs without picture or sound
// (its output in mpv.log) and for 30 s at most: it is started detached, and must not outlive the test.
// The encoder also writes the folder it ran in (ffmpeg.cwd) and the subtitles it found there
// (ffmpeg.sub).

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace wrappedprograms {

// The lines of a text file, without the empty one after its last newline; none when it cannot be read.
inline QStringList readLines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// Writes an executable script.
inline void writeScript(const QString &path, const QByteArray &text)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << qPrintable(path);
    ASSERT_EQ(file.write(text), text.size()) << qPrintable(path);
    file.close();
    ASSERT_TRUE(file.setPermissions(file.permissions() | QFileDevice::ExeOwner | QFileDevice::ExeUser));
}

// The width of a video file's first picture, as ffprobe reads it; -1 when it cannot be read in time.
inline int videoWidth(const QString &path)
{
    QProcess probe;
    probe.start(QStringLiteral("ffprobe"), {"-v", "error", "-select_streams", "v:0", "-show_entries", "stream=width",
                                            "-of", "csv=p=0", path});
    if (!probe.waitForFinished(30000))
        return -1;
    return QString::fromUtf8(probe.readAllStandardOutput()).trimmed().toInt();
}

class WrappedPrograms
{
public:
    WrappedPrograms() = default;
    ~WrappedPrograms()
    {
        if (m_installed)
            qputenv("PATH", m_savedPath);
    }
    WrappedPrograms(const WrappedPrograms &) = delete;
    WrappedPrograms &operator=(const WrappedPrograms &) = delete;

    // Writes both wrappers and puts their folder first on PATH (until this object goes).
    void install()
    {
        ASSERT_TRUE(m_bin.isValid());
        const QByteArray realMpv = QStandardPaths::findExecutable(QStringLiteral("mpv")).toUtf8();
        const QByteArray realFfmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).toUtf8();
        ASSERT_FALSE(realMpv.isEmpty()) << "mpv is not on PATH";
        ASSERT_FALSE(realFfmpeg.isEmpty()) << "ffmpeg is not on PATH";
        const QByteArray out = m_bin.path().toUtf8();
        ASSERT_NO_FATAL_FAILURE(writeScript(
            filePath(QStringLiteral("mpv")),
            "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + out + "/mpv.args'\nexec timeout 30 '" + realMpv
                + "' --no-config --vo=null --ao=null --really-quiet \"$@\" > '" + out + "/mpv.log' 2>&1\n"));
        ASSERT_NO_FATAL_FAILURE(writeScript(
            filePath(QStringLiteral("ffmpeg")),
            "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + out + "/ffmpeg.args'\n"
            "pwd > '" + out + "/ffmpeg.cwd'\ncp sub.ass '" + out + "/ffmpeg.sub' 2>/dev/null\n"
            "exec '" + realFfmpeg + "' -nostdin \"$@\"\n"));
        m_savedPath = qgetenv("PATH");
        m_installed = true;
        qputenv("PATH", out + ':' + m_savedPath);
    }

    // A file of the wrappers' folder: what they wrote ("mpv.log", "ffmpeg.cwd", ...) or a name
    // nothing answers to.
    QString filePath(const QString &name) const { return m_bin.filePath(name); }
    // The arguments the program ("mpv" or "ffmpeg") was last started with; none before it was.
    QStringList arguments(const QString &program) const { return readLines(filePath(program + QStringLiteral(".args"))); }

private:
    QTemporaryDir m_bin;      // the wrappers and what they write
    QByteArray m_savedPath;   // PATH as it was before install()
    bool m_installed = false; // PATH is to be given back
};

} // namespace wrappedprograms
