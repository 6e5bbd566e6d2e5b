#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QVariantMap>

class GatewayClient;

// Searches the point-of-sale text of every gateway ("/search") and appends the hits to
// PosResultTableModel. A new search abandons the previous one, so its late hits are dropped.
// GUI thread only.
class SearchPos : public QObject
{
    Q_OBJECT

public:
    explicit SearchPos(QObject *parent = nullptr);
    ~SearchPos() override;

    // Adds the hits of one gateway's answer to the table.
    static void parseResult(const QByteArray &body);

public slots:
    // minFrom and minTo are local date-times as seconds since the epoch; serial, when not empty,
    // restricts the search to one stream. A text of blanks only is refused (searchError).
    void search(QString value, QString serial, int minFrom, int minTo);
    void searchGw(QString gwId, QString serial, QString value, int minFrom, int minTo);

    // The day and minutes a hit from start to end gives the preview, and the export (a minute
    // wider on either side); see PosHitSpan.
    QVariantMap previewSpan(const QDateTime &start, const QDateTime &end) const;
    QVariantMap downloadSpan(const QDateTime &start, const QDateTime &end) const;

signals:
    void searchError(QString message);

private:
    GatewayClient *m_client;  // the requests of the current search
};
