#pragma once

// A generated H.264 clip in MPEG-TS (ffmpeg's "testsrc" picture, a key frame every 10 pictures),
// made once per test process into a folder kept until the process ends.

#include <QFile>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace testclip {

// The clip `name` of this size ("320x240"), pictures a second and length; its path.
inline QString make(const QString &name, const QString &size, int rate, int seconds)
{
    static QTemporaryDir *dir = new QTemporaryDir;
    const QString path = dir->filePath(name);
    if (!QFile::exists(path)) {
        QProcess ffmpeg;
        ffmpeg.start("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i",
                                QStringLiteral("testsrc=size=%1:rate=%2").arg(size).arg(rate), "-t",
                                QString::number(seconds), "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt",
                                "yuv420p", "-g", "10", path});
        EXPECT_TRUE(ffmpeg.waitForFinished(120000) && ffmpeg.exitCode() == 0) << qPrintable(name);
    }
    return path;
}

} // namespace testclip
