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

    // Entries of one answer that are told one by one in the log; the rest are only counted.
    static constexpr int kEntriesTold = 3;

    // Adds the hits of one gateway's answer to the table: the hits of that gateway's own streams,
    // and of streams the tree does not know (their row cannot be opened, but the text is found).
    // Entries that are no hit (not an object, or empty, or with neither text nor times) and hits of
    // another gateway's streams are skipped; an answer logs the first few of them and one line with
    // their count.
    static void parseResult(const QByteArray &body, const QString &gatewayId);

    // Sends the search's requests, with their bounds.
    GatewayClient &gatewayClient() { return *m_client; }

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
