#pragma once

#include "core/singleton.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>

// Small stateless helpers shared by the program's classes and the QML: setting keys of the object
// tree, the gateways' recordings URL templates, minutes/dates/time stamps and path conversions.
// Time stamps are seconds since the Unix epoch held in 64 bits.
class Utils : public QObject
{
    Q_OBJECT
    SELVANO_SINGLETON(Utils)

    Q_PROPERTY(QString gwSettingsHost READ gwSettingsHost CONSTANT)
    Q_PROPERTY(QString gwSettingsPort READ gwSettingsPort CONSTANT)
    Q_PROPERTY(QString strmSettingUrl READ strmSettingUrl CONSTANT)

public:
    // Keys of the objects' settings maps (looked up in lower case).
    static QString gwSettingsHost();
    static QString gwSettingsPort();
    static QString gwSettingsDataPort();
    static QString strmSettingUrl();
    static QString strmSettingFor();
    static QString strmSettingProtocol();

public slots:
    // Recordings service URL templates; the number is the count of %n placeholders.
    QString apiChunkStats_2() const;
    QString apiChunksMinutes_5() const;
    QString apiVideoChunk_4() const;
    QString apiSub_4() const;

    // Minutes of the day and dates, in the local time zone.
    QString formatMinute(int min) const;
    QString formatMinuteNoDot(int min) const;
    qint64 toTimeStamp(int year, int month, int date, int minuteDay) const;
    qint64 getMinutesFromDate(const QDateTime &date, int hour, int minute) const;
    int getYearFromDate(const QDateTime &date) const;
    int getMonthFromDate(const QDateTime &date) const;
    int getDayFromDate(const QDateTime &date) const;
    int getMinutesOfDayFromDate(const QDateTime &date) const;

    // Paths and URLs.
    QString appDataDir() const;
    QString getTmpfile(const QString &fileName) const;
    QString getPath(const QString &fullPath) const;
    QString getFileName(const QString &fullPath) const;
    QString toNativeSeparator(const QString &path) const;
    QString toUnixSeparator(const QString &path) const;
    QUrl localFileToUrl(const QString &path) const;
    QString urlToLocalFile(const QUrl &url) const;

    // Tests of object ids, answered by the object repository through the hook below.
    bool isIdValid(const QString &id) const;
    bool isStreamId(const QString &id) const;
    bool isGatewayId(const QString &id) const;

public:
    // What answers the id tests. The object repository installs it when it is made (and removes it
    // when it goes), so that this class needs nothing above it. Without one no id is valid. Each test
    // is called only with a non-empty id.
    struct IdTests {
        std::function<bool(const QString &id)> exists;
        std::function<bool(const QString &id)> isStream;
        std::function<bool(const QString &id)> isGateway;
    };
    static void setIdTests(IdTests tests);

private:
    Utils();
};
