#pragma once

#include "core/singleton.h"
#include "objects/object.h"
#include "video/consumer.h"

#include <QAbstractListModel>
#include <QList>
#include <QString>
#include <QVector>

#include <memory>

struct RepoConsumersPriv;

// Every view of every stream: a list model with one row per view in the order of addition, names
// unique per stream. Each import empties it and adds every stream's "default" view and its stored
// views; the operator adds more. GUI thread only.
class RepoConsumers : public QAbstractListModel, private ConsumerRowWatcher, private ObjectRowWatcher {
    Q_OBJECT
    SELVANO_SINGLETON(RepoConsumers)

public:
    enum Roles {
        CsmNameRole = Qt::UserRole + 1,  // 257
        CsmObjectIdRole,
        CsmObjectIsActiveRole,
        CsmObjectInstRole,
        CsmIsActiveRole,
        CsmIsDetachedRole,
        CsmInstRole,  // 263
    };

    ~RepoConsumers() override;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Adds a view made elsewhere, already named and bound.
    void addConsumer(const std::shared_ptr<Consumer> &consumer);
    // Adds the stream's "default" view: active and plain.
    void addDefaultView(const QString &idObj);
    // Removes every view; views that nothing else holds end (and stop) with their last owner.
    void clear();
    // Views added between these two calls appear in one model reset instead of one insertion
    // each (the import adds thousands; every filter over the model would otherwise look at each),
    // and newConsumerAdded follows for each of them, in order, once the reset is over.
    void beginBulkAdd();
    void endBulkAdd();
    // Room for this many views in all, so that adding an import's views grows the tables once.
    void reserve(int views);
    // The view, or null; no checks.
    std::shared_ptr<Consumer> consumer(const QString &idObj, const QString &name) const;
    const QVector<std::shared_ptr<Consumer>> &consumers() const;
    // The rows of one stream's views, in order: what a list of that stream's views shows without
    // looking at the views of every other stream.
    QVector<int> rowsOfStream(const QString &idObj) const;

signals:
    void newConsumerAdded(Consumer *consumer);
    // No operation removes a single view; kept for the pages that listen.
    void consumerRemoved(Consumer *consumer);

public slots:
    // Stops every running view.
    void terminate();
    int numConsumers();
    Consumer *consumerAtIndex(int i);
    Consumer *consumerByObjAndName(QString idObj, QString name);
    bool hasConsumerWithName(QString idObj, QString name);
    // Adds a view that the operator defined, inactive; always true (the add-view window checks the
    // name first).
    bool addNewView(QString idObj, QString name, int profile);

private:
    RepoConsumers();

    void rowChanged(int row, const Consumer *consumer, int role);
    // ConsumerRowWatcher: a view's row shows a change.
    void consumerRowChanged(const Consumer &view, int row, ConsumerRowWatcher::Change change) override;
    // The row of a view just added follows its stream's isActive.
    void followStream(int row, Object *stream);
    // ObjectRowWatcher: a stream's isActive changed; its views' rows show it.
    void objectRowChanged(const Object &stream, int firstRun, ObjectRowWatcher::Change change) override;

    QHash<int, QByteArray> m_roleNames;  // the role table, built once
    bool m_bulkAdd = false;              // between beginBulkAdd and endBulkAdd
    QVector<std::shared_ptr<Consumer>> m_bulkAdded;  // added during the bulk add, announced at its end
    std::unique_ptr<RepoConsumersPriv> m_p;
};
