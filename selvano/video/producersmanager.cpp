#include "video/producersmanager.h"

#include "core/softassert.h"
#include "core/utils.h"
#include "objects/localdatabase.h"
#include "objects/object.h"
#include "objects/repoobjects.h"
#include "video/lazycameraspecs.h"
#include "video/producer.h"

#include <QHash>
#include <QQmlEngine>

struct ProducersManagerPriv {
    QHash<QString, std::shared_ptr<Producer>> producerById;  // stream object id to its producer
};

SELVANO_SINGLETON_IMPL(ProducersManager)

ProducersManager::ProducersManager()
    : QObject(nullptr)
    , m_p(std::make_unique<ProducersManagerPriv>())
{
    SELVANO_SINGLETON_ATTACH();
}

ProducersManager::~ProducersManager() = default;

int ProducersManager::size()
{
    return m_p->producerById.size();
}

void ProducersManager::createProducer(QString idObj)
{
    RepoObjects *repo = RepoObjects::instance();
    SOFT_ASSERT(repo != nullptr);
    LocalDatabase *localDb = LocalDatabase::instance();
    SOFT_ASSERT(localDb != nullptr);
    Utils *utils = Utils::instance();
    SOFT_ASSERT(utils != nullptr);
    if (utils != nullptr)
        SOFT_ASSERT(utils->isStreamId(idObj));

    // One lookup each (an import makes thousands of producers).
    std::shared_ptr<Object> obj = repo != nullptr ? repo->objects().value(idObj) : nullptr;
    // A producer of an object that is not in the repository could never find its stream.
    SOFT_ASSERT_OR_RETURN_VOID(obj != nullptr);

    // Its own reactions wait until it is handed out (most of an import's streams never are).
    auto producer = std::make_shared<Producer>(Producer::OwnReactions::Later);
    // Handed to QML as a plain pointer: it belongs to the registry and the views.
    QQmlEngine::setObjectOwnership(producer.get(), QQmlEngine::CppOwnership);

    // The stored row of this stream under its own gateway: another gateway may have a stream of the
    // same serial.
    const std::shared_ptr<Object> gateway = repo != nullptr ? repo->objects().value(obj->idParent()) : nullptr;
    std::shared_ptr<StreamInfo> info =
        localDb != nullptr && gateway != nullptr ? localDb->storedStream(gateway->serial(), obj->serial()) : nullptr;
    if (info != nullptr) {
        LazyCameraSpecs &cs = producer->camera();
        if (info->fov != 0.0)
            cs.setFov(info->fov);
        if (info->centerX != 0.0)
            cs.setCenterX(int(info->centerX));
        if (info->centerY != 0.0)
            cs.setCenterY(int(info->centerY));
        if (info->radius != 0.0)
            cs.setRadius(info->radius);
    }

    // The settings fill the lens values still 0.
    producer->setObjectId(idObj);

    std::shared_ptr<Producer> &slot = m_p->producerById[idObj];
    std::shared_ptr<Producer> previous = std::move(slot);
    slot = producer;
    if (previous != nullptr)
        previous->retire();
}

std::shared_ptr<Producer> ProducersManager::producer(const QString &idObj) const
{
    std::shared_ptr<Producer> producer = registeredProducer(idObj);
    if (producer != nullptr)
        producer->connectOwnReactions();
    return producer;
}

std::shared_ptr<Producer> ProducersManager::registeredProducer(const QString &idObj) const
{
    SOFT_ASSERT(m_p->producerById.contains(idObj));
    std::shared_ptr<Producer> producer = m_p->producerById.value(idObj);
    SOFT_ASSERT(producer != nullptr);
    return producer;
}

Producer *ProducersManager::producerByObjId(QString idObj)
{
    SOFT_ASSERT(m_p->producerById.contains(idObj));
    std::shared_ptr<Producer> producer = m_p->producerById.value(idObj);
    if (producer != nullptr) {
        producer->connectOwnReactions();
        SOFT_ASSERT(QQmlEngine::objectOwnership(producer.get()) == QQmlEngine::CppOwnership);
    }
    return producer.get();
}

void ProducersManager::retireAllBut(const QSet<QString> &streamIds)
{
    for (auto it = m_p->producerById.begin(); it != m_p->producerById.end();) {
        if (streamIds.contains(it.key())) {
            ++it;
            continue;
        }
        if (*it != nullptr)
            (*it)->retire();
        it = m_p->producerById.erase(it);
    }
}

void ProducersManager::reserve(int producers)
{
    m_p->producerById.reserve(producers);
}

void ProducersManager::terminate()
{
    for (const std::shared_ptr<Producer> &producer : qAsConst(m_p->producerById)) {
        if (producer != nullptr && producer->isRunning())
            producer->terminate();
    }
    m_p->producerById.clear();
}
