/*
 * Declares the settings singleton. mpv and ffmpeg are notifying properties that can be rewritten,
 * while the layouts file and the intervals are read-only calls that can be invoked from QML. The
 * constructor is private, so the only instance comes through the singleton macro.
 */
#pragma once

#include "core/singleton.h"

#include <QObject>
#include <QString>

// Fixed program settings, the same in every run.
class AppSettings : public QObject
{
    Q_OBJECT
    SELVANO_SINGLETON(AppSettings)

    Q_PROPERTY(QString mpv READ mpv WRITE setMpv NOTIFY mpvChanged)
    Q_PROPERTY(QString ffmpeg READ ffmpeg WRITE setFfmpeg NOTIFY ffmpegChanged)

public:
    QString mpv() const;
    void setMpv(const QString &mpv);
    QString ffmpeg() const;
    void setFfmpeg(const QString &ffmpeg);

    Q_INVOKABLE QString layoutFile() const;
    Q_INVOKABLE int pipelineStopInternal() const;
    Q_INVOKABLE int recordingStatsInterval() const;
    Q_INVOKABLE int recordingDataInterval() const;

signals:
    void mpvChanged();
    void ffmpegChanged();

private:
    AppSettings();

    QString m_mpv;
    QString m_ffmpeg;
    QString m_layoutFile;
    // The intervals keep these initial values, because no setter changes them.
    int m_pipelineStopInterval = 5000;
    int m_recordingStatsInterval = 300000;
    int m_recordingDataInterval = 60000;
};
