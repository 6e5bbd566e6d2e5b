#include "video/repoconsumers.h"

#include "core/softassert.h"
#include "core/utils.h"
#include "objects/object.h"
#include "video/consumer.h"
#include "video/producersmanager.h"

#include <QHash>
#include <QQmlEngine>
#include <QVector>

// The connections that update one row; the stream's is absent for a view without a stream.
struct RowConnections {
    QMetaObject::Connection detached;      // the view's isDetachedChanged
    QMetaObject::Connection active;        // the view's isActiveChanged
    QMetaObject::Connection streamActive;  // the stream's isActiveChanged
};

struct RepoConsumersPriv {
    // Stream id, name to view: a hash, so that adding a stream's thousands of views stays linear.
    QHash<QString, QHash<QString, std::shared_ptr<Consumer>>> consumerByNameByObj;
    QList<std::shared_ptr<Consumer>> consumersList;  // all views; row i is entry i
    QVector<RowConnections> conns;                   // parallel to consumersList: each row's connections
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

    // The stream's names are the keys of its views by name: each check below is one lookup.
    QHash<QString, std::shared_ptr<Consumer>> &consumerByName = m_p->consumerByNameByObj[idObj];
    const QHash<QString, std::shared_ptr<Consumer>> &consumerNames = consumerByName;
    SOFT_ASSERT(!consumerNames.contains(consumer->name()));
    SOFT_ASSERT(!consumerByName.contains(consumer->name()));
    SOFT_ASSERT(QQmlEngine::objectOwnership(consumer.get()) == QQmlEngine::CppOwnership);

    const int row = m_p->consumersList.size();
    if (!m_bulkAdd)
        beginInsertRows(QModelIndex(), row, row);
    m_p->consumersList.append(consumer);
    m_p->conns.append(RowConnections());
    consumerByName.insert(name, consumer);
    if (!m_bulkAdd)
        endInsertRows();

    // The row's slots hold the view weakly: a connection never keeps a view alive.
    Consumer *view = consumer.get();
    RowConnections &rowConns = m_p->conns[row];
    rowConns.detached = connect(view, &Consumer::isDetachedChanged, this,
                                [this, row, view] { rowChanged(row, view, CsmIsDetachedRole); });
    rowConns.active = connect(view, &Consumer::isActiveChanged, this,
                              [this, row, view] { rowChanged(row, view, CsmIsActiveRole); });
    if (obj != nullptr) {
        rowConns.streamActive = connect(obj.get(), &Object::isActiveChanged, this,
                                        [this, row, view] { rowChanged(row, view, CsmObjectIsActiveRole); });
    }

    if (m_bulkAdd)
        m_bulkAdded.append(consumer);
    else
        emit newConsumerAdded(consumer.get());
}

void RepoConsumers::beginBulkAdd()
{
    SOFT_ASSERT_OR_RETURN_VOID(!m_bulkAdd);
    beginResetModel();
    m_bulkAdd = true;
}

void RepoConsumers::endBulkAdd()
{
    SOFT_ASSERT_OR_RETURN_VOID(m_bulkAdd);
    m_bulkAdd = false;
    endResetModel();
    QList<std::shared_ptr<Consumer>> added;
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
    SOFT_ASSERT(m_p->consumersList.size() == m_p->conns.size());
    for (int row = 0; row < m_p->conns.size(); ++row) {
        // A view that only the repository holds takes its connections with it when it ends below.
        if (m_p->consumersList[row].use_count() > 1) {
            disconnect(m_p->conns[row].detached);
            disconnect(m_p->conns[row].active);
        }
        disconnect(m_p->conns[row].streamActive);
    }
    if (!m_bulkAdd)
        beginResetModel();
    // Views that nothing else holds end here, outside the loops above.
    QList<std::shared_ptr<Consumer>> released;
    released.swap(m_p->consumersList);
    m_p->conns.clear();
    m_p->consumerByNameByObj.clear();
    if (!m_bulkAdd)
        endResetModel();
    m_bulkAdded.clear();
    released.clear();
}

std::shared_ptr<Consumer> RepoConsumers::consumer(const QString &idObj, const QString &name) const
{
    const auto it = m_p->consumerByNameByObj.constFind(idObj);
    if (it == m_p->consumerByNameByObj.constEnd())
        return nullptr;
    return it->value(name);
}

const QList<std::shared_ptr<Consumer>> &RepoConsumers::consumers() const
{
    return m_p->consumersList;
}

void RepoConsumers::terminate()
{
    // A copy: a view that stops may make QML change the list.
    const QList<std::shared_ptr<Consumer>> views = m_p->consumersList;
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
    const auto it = m_p->consumerByNameByObj.constFind(idObj);
    if (it == m_p->consumerByNameByObj.constEnd() || !it->contains(name))
        return nullptr;
    const std::shared_ptr<Consumer> c = it->value(name);
    SOFT_ASSERT(c != nullptr);
    if (c != nullptr)
        SOFT_ASSERT(QQmlEngine::objectOwnership(c.get()) == QQmlEngine::CppOwnership);
    return c.get();
}

bool RepoConsumers::hasConsumerWithName(QString idObj, QString name)
{
    const auto it = m_p->consumerByNameByObj.constFind(idObj);
    return it != m_p->consumerByNameByObj.constEnd() && it->contains(name);
}
