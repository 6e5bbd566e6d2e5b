#pragma once

#include <QAbstractListModel>
#include <QPointer>
#include <QString>
#include <QVector>

class RepoConsumers;

// The views of one stream, as the object tree panel and the stream chooser list them under it: the
// rows of RepoConsumers that show that stream, in their order, with the same roles. It follows the
// view list's changes through the stream's own rows, so that a stream row costs its own views and
// not a look at every view of the site. GUI thread only.
class StreamViewsModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(QString streamId READ streamId WRITE setStreamId NOTIFY streamIdChanged)
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)

public:
    explicit StreamViewsModel(QObject *parent = nullptr);

    QString streamId() const { return m_streamId; }
    void setStreamId(const QString &id);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void streamIdChanged();
    void countChanged();

private:
    // Reads the stream's rows anew, as one reset.
    void reload();
    void sourceRowsInserted();
    void sourceDataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight, const QVector<int> &roles);

    QPointer<RepoConsumers> m_source;  // the list of every view; null once it has gone
    QString m_streamId;                // the stream whose views are listed
    QVector<int> m_rows;               // their rows in m_source, ascending
    bool m_sourceResetting = false;    // between the source's two reset signals
};
