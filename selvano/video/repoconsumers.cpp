#include "video/repoconsumers.h"

#include "core/softassert.h"
#include "core/utils.h"
#include "objects/object.h"
#include "video/consumer.h"
#include "video/producersmanager.h"

#include <QHash>
#include <QQmlEngine>
#include <QVector>

// Rows next to each other whose views show one stream. A stream tells the first run of its rows
// of its isActive changes (as its watcher of the view list's rows); its runs are chained in the
// order of their rows, which is the order in which its views were added.
struct StreamRun {
    std::weak_ptr<Object> stream;  // the stream shown (its views hold it)
    int first;                     // the run's first row
    int count;                     // its rows
    int next;                      // the stream's next run, -1 for none
    int last;                      // in the stream's first run: its last run
};

struct RepoConsumersPriv {
    // Stream id and name to view: one entry per view, so that adding thousands stays linear.
    QHash<QPair<QString, QString>, std::shared_ptr<Consumer>> consumerByObjAndName;
    QVector<std::shared_ptr<Consumer>> consumersList;  // all views; row i is entry i
    QVector<StreamRun> runs;                           // the rows of each stream
    QHash<QString, QVector<int>> rowsByStream;         // stream id to the rows of its views, in order
    int generation = 0;  // counts the emptyings: an update of a stream's rows stops when they go
};

SELVANO_SINGLETON_IMPL(RepoConsumers)

RepoConsumers::RepoConsumers()
    : QAbstractListModel(nullptr)
    , m_p(std::make_unique<RepoConsumersPriv>())
{
    SELVANO_SINGLETON_ATTACH();
    m_roleNames = {
        {CsmNameRole, "csmName"},
        {CsmObjectIdRole, "csmObjectId"},
        {CsmObjectIsActiveRole, "csmObjectIsActive"},
        {CsmObjectInstRole, "csmObjectInst"},
        {CsmIsActiveRole, "csmIsActive"},
        {CsmIsDetachedRole, "csmIsDetached"},
        {CsmInstRole, "csmInst"},
    };
}

RepoConsumers::~RepoConsumers()
{
    clear();
}

int RepoConsumers::rowCount(const QModelIndex &parent) const
{
    // A list: items have no children.
    if (parent.isValid())
        return 0;
    return m_p->consumersList.size();
}

QHash<int, QByteArray> RepoConsumers::roleNames() const
{
    return m_roleNames;
}

QVariant RepoConsumers::data(const QModelIndex &index, int role) const
{
    const int row = index.row();
    SOFT_ASSERT_OR_RETURN(row >= 0 && row < m_p->consumersList.size(), QVariant());
    const std::shared_ptr<Consumer> &consumer = m_p->consumersList[row];
    SOFT_ASSERT_OR_RETURN(consumer != nullptr, QVariant());
    SOFT_ASSERT(QQmlEngine::objectOwnership(consumer.get()) == QQmlEngine::CppOwnership);
    const std::shared_ptr<Object> obj = consumer->object();

    switch (role) {
    case CsmNameRole:
        return consumer->name();
    case CsmObjectIdRole:
        return obj != nullptr ? QVariant(obj->id()) : QVariant();
    case CsmObjectIsActiveRole:
        return obj != nullptr ? QVariant(obj->isActive()) : QVariant();
    case CsmObjectInstRole:
        if (obj == nullptr)
            return QVariant();
        SOFT_ASSERT(QQmlEngine::objectOwnership(obj.get()) == QQmlEngine::CppOwnership);
        return QVariant::fromValue(obj.get());
    case CsmIsActiveRole:
        return consumer->isActive();
    case CsmIsDetachedRole:
        return consumer->isDetached();
    case CsmInstRole:
        SOFT_ASSERT(QQmlEngine::objectOwnership(consumer.get()) == QQmlEngine::CppOwnership);
        return QVariant::fromValue(consumer.get());
    default:
        SHOULD_NOT_REACH();
        return QVariant();
    }
}

void RepoConsumers::addConsumer(const std::shared_ptr<Consumer> &c)
{
    SOFT_ASSERT_OR_RETURN_VOID(c != nullptr);
    const std::shared_ptr<Consumer> &consumer = c;
    Utils *utils = Utils::instance();
    SOFT_ASSERT(utils != nullptr);
    ProducersManager *producersManager = ProducersManager::instance();
    SOFT_ASSERT(producersManager != nullptr);

    const QString idObj = consumer->objectId();
    if (utils != nullptr)
        SOFT_ASSERT(utils->isIdValid(idObj));
    const std::shared_ptr<Object> obj = consumer->object();
    SOFT_ASSERT(obj != nullptr);
    const QString name = consumer->name();
    SOFT_ASSERT(!consumer->name().isEmpty());
    SOFT_ASSERT(!hasConsumerWithName(idObj, consumer->name()));

    // The stream's names under the two names its checks have always logged ("consumerNames",
    // "consumerByName"), both read from the table of all views: each check is one lookup.
    struct StreamNames {
        const QHash<QPair<QString, QString>, std::shared_ptr<Consumer>> &table;
        const QString &idObj;
        bool contains(const QString &name) const { return table.contains(qMakePair(idObj, name)); }
    };
    const StreamNames consumerNames{m_p->consumerByObjAndName, idObj};
    const StreamNames &consumerByName = consumerNames;
    SOFT_ASSERT(!consumerNames.contains(consumer->name()));
    SOFT_ASSERT(!consumerByName.contains(consumer->name()));
    const QPair<QString, QString> key(idObj, name);
    SOFT_ASSERT(QQmlEngine::objectOwnership(consumer.get()) == QQmlEngine::CppOwnership);

    const int row = m_p->consumersList.size();
    if (!m_bulkAdd)
        beginInsertRows(QModelIndex(), row, row);
    m_p->consumersList.append(consumer);
    m_p->consumerByObjAndName.insert(key, consumer);
    m_p->rowsByStream[idObj].append(row);
    if (!m_bulkAdd)
        endInsertRows();

    // The view tells its row of its changes right after its own signals, where their first
    // connection would; it does not keep the view alive.
    consumer->setRowWatcher(this, row);
    if (obj != nullptr)
        followStream(row, obj.get());

    if (m_bulkAdd)
        m_bulkAdded.append(consumer);
    else
        emit newConsumerAdded(consumer.get());
}

void RepoConsumers::followStream(int row, Object *stream)
{
    const int added = m_p->runs.size();
    if (stream->rowWatcher(Object::ViewListRows) != this) {
        stream->setRowWatcher(Object::ViewListRows, this, added);
        m_p->runs.append({stream->weak_from_this(), row, 1, -1, added});
        return;
    }
    StreamRun &first = m_p->runs[stream->rowWatcherTag(Object::ViewListRows)];
    StreamRun &last = m_p->runs[first.last];
    if (last.first + last.count == row) {
        ++last.count;
        return;
    }
    last.next = added;
    first.last = added;
    m_p->runs.append({stream->weak_from_this(), row, 1, -1, -1});
}

void RepoConsumers::objectRowChanged(const Object &, int firstRun, ObjectRowWatcher::Change change)
{
    if (change != ObjectRowWatcher::IsActive)
        return;
    // Row by row, as separate receivers would be; none after the rows are gone.
    const int generation = m_p->generation;
    for (int run = firstRun; run >= 0 && run < m_p->runs.size(); run = m_p->runs[run].next) {
        const StreamRun rows = m_p->runs[run];
        for (int row = rows.first; row < rows.first + rows.count; ++row) {
            if (generation != m_p->generation)
                return;
            rowChanged(row, m_p->consumersList.value(row).get(), CsmObjectIsActiveRole);
        }
    }
}

void RepoConsumers::consumerRowChanged(const Consumer &view, int row, ConsumerRowWatcher::Change change)
{
    rowChanged(row, &view, change == ConsumerRowWatcher::IsActive ? CsmIsActiveRole : CsmIsDetachedRole);
}

void RepoConsumers::beginBulkAdd()
{
    SOFT_ASSERT_OR_RETURN_VOID(!m_bulkAdd);
    beginResetModel();
    m_bulkAdd = true;
}

void RepoConsumers::reserve(int views)
{
    m_p->consumersList.reserve(views);
    m_p->consumerByObjAndName.reserve(views);
    if (m_bulkAdd)
        m_bulkAdded.reserve(views - m_p->consumersList.size() + m_bulkAdded.size());
}

void RepoConsumers::endBulkAdd()
{
    SOFT_ASSERT_OR_RETURN_VOID(m_bulkAdd);
    m_bulkAdd = false;
    endResetModel();
    QVector<std::shared_ptr<Consumer>> added;
    added.swap(m_bulkAdded);
    for (const std::shared_ptr<Consumer> &consumer : qAsConst(added))
        emit newConsumerAdded(consumer.get());
}

void RepoConsumers::rowChanged(int row, const Consumer *consumer, int role)
{
    const int currentIndex = row;
    SOFT_ASSERT_OR_RETURN_VOID(currentIndex < m_p->consumersList.size());
    SOFT_ASSERT(m_p->consumersList[currentIndex].get() == consumer);
    const QModelIndex idx = index(row, 0);
    emit dataChanged(idx, idx, {role});
}

void RepoConsumers::addDefaultView(const QString &idObj)
{
    auto consumer = std::make_shared<Consumer>();
    QQmlEngine::setObjectOwnership(consumer.get(), QQmlEngine::CppOwnership);
    consumer->setIsActive(true);
    consumer->setName(QStringLiteral("default"));
    consumer->setProfile(Consumer::ProfileNormal);
    consumer->setObjectId(idObj);
    addConsumer(consumer);
}

bool RepoConsumers::addNewView(QString idObj, QString name, int profile)
{
    SOFT_ASSERT(profile>=0 && profile<Consumer::ProfileCount);
    auto consumer = std::make_shared<Consumer>();
    QQmlEngine::setObjectOwnership(consumer.get(), QQmlEngine::CppOwnership);
    consumer->setIsActive(false);
    consumer->setName(name);
    consumer->setObjectId(idObj);
    consumer->setProfile(profile);
    addConsumer(consumer);
    return true;
}

void RepoConsumers::clear()
{
    ++m_p->generation;
    // Views and streams that something else holds no longer update rows that now show other views.
    for (const std::shared_ptr<Consumer> &view : qAsConst(m_p->consumersList)) {
        if (view != nullptr && view->rowWatcher() == this)
            view->setRowWatcher(nullptr, -1);
    }
    for (const StreamRun &run : qAsConst(m_p->runs)) {
        const std::shared_ptr<Object> stream = run.stream.lock();
        if (stream != nullptr && stream->rowWatcher(Object::ViewListRows) == this)
            stream->setRowWatcher(Object::ViewListRows, nullptr, -1);
    }
    if (!m_bulkAdd)
        beginResetModel();
    // Views that nothing else holds end here, outside the loops above.
    QVector<std::shared_ptr<Consumer>> released;
    released.swap(m_p->consumersList);
    m_p->runs.clear();
    m_p->consumerByObjAndName.clear();
    m_p->rowsByStream.clear();
    if (!m_bulkAdd)
        endResetModel();
    m_bulkAdded.clear();
    released.clear();
}

std::shared_ptr<Consumer> RepoConsumers::consumer(const QString &idObj, const QString &name) const
{
    return m_p->consumerByObjAndName.value(qMakePair(idObj, name));
}

const QVector<std::shared_ptr<Consumer>> &RepoConsumers::consumers() const
{
    return m_p->consumersList;
}

QVector<int> RepoConsumers::rowsOfStream(const QString &idObj) const
{
    return m_p->rowsByStream.value(idObj);
}

void RepoConsumers::terminate()
{
    // A copy: a view that stops may make QML change the list.
    const QVector<std::shared_ptr<Consumer>> views = m_p->consumersList;
    for (const std::shared_ptr<Consumer> &consumer : views) {
        if (consumer != nullptr && consumer->isRunning())
            consumer->stopForAll();
    }
}

int RepoConsumers::numConsumers()
{
    return m_p->consumersList.size();
}

Consumer *RepoConsumers::consumerAtIndex(int i)
{
    SOFT_ASSERT_OR_RETURN(i>=0 && i<m_p->consumersList.size(), nullptr);
    return m_p->consumersList[i].get();
}

Consumer *RepoConsumers::consumerByObjAndName(QString idObj, QString name)
{
    const std::shared_ptr<Consumer> c = consumer(idObj, name);
    if (c == nullptr)
        return nullptr;
    SOFT_ASSERT(QQmlEngine::objectOwnership(c.get()) == QQmlEngine::CppOwnership);
    return c.get();
}

bool RepoConsumers::hasConsumerWithName(QString idObj, QString name)
{
    return m_p->consumerByObjAndName.contains(qMakePair(idObj, name));
}
