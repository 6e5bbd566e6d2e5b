/*
 * Holds the program's fixed settings in one instance: the player and encoder commands, the layouts
 * file name and three intervals. The constructor sets the defaults and soft-checks that both
 * programs are found on PATH and that the layouts file exists. Only the two command setters change
 * anything later, and each emits its signal only when the value differs.
 */
#include "core/appsettings.h"

#include <QFile>
#include <QStandardPaths>

SELVANO_SINGLETON_IMPL(AppSettings)

AppSettings::AppSettings()
    : QObject(nullptr)
{
    SELVANO_SINGLETON_ATTACH();
    // The player and the encoder are found on PATH; the layouts file is read from the working directory.
    m_mpv = QStringLiteral("mpv");
    m_ffmpeg = QStringLiteral("ffmpeg");
    m_layoutFile = QStringLiteral("layouts.txt");
    SOFT_ASSERT(!QStandardPaths::findExecutable(m_mpv).isEmpty());
    SOFT_ASSERT(!QStandardPaths::findExecutable(m_ffmpeg).isEmpty());
    SOFT_ASSERT(QFile::exists(m_layoutFile));
}

QString AppSettings::mpv() const
{
    return m_mpv;
}

void AppSettings::setMpv(const QString &mpv)
{
    // Setting the same value returns without emitting mpvChanged, so listeners see only real
    // changes.
    if (m_mpv == mpv)
        return;
    m_mpv = mpv;
    emit mpvChanged();
}

QString AppSettings::ffmpeg() const
{
    return m_ffmpeg;
}

void AppSettings::setFfmpeg(const QString &ffmpeg)
{
    if (m_ffmpeg == ffmpeg)
        return;
    m_ffmpeg = ffmpeg;
    emit ffmpegChanged();
}

QString AppSettings::layoutFile() const
{
    return m_layoutFile;
}

int AppSettings::pipelineStopInternal() const
{
    return m_pipelineStopInterval;
}

int AppSettings::recordingStatsInterval() const
{
    return m_recordingStatsInterval;
}

int AppSettings::recordingDataInterval() const
{
    return m_recordingDataInterval;
}
