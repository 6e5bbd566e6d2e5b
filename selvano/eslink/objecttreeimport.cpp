#include "eslink/objecttreeimport.h"

#include "core/appstate.h"
#include "core/softassert.h"
#include "objects/localdatabase.h"
#include "objects/object.h"
#include "objects/repoobjects.h"
#include "video/consumer.h"
#include "video/fisheyespecs.h"
#include "video/producersmanager.h"
#include "video/repoconsumers.h"

#include <QCollator>
#include <QCollatorSortKey>
#include <QDebug>
#include <QHash>
#include <QList>
#include <QLocale>
#include <QQmlEngine>
#include <QSet>
#include <QVector>

#include <algorithm>
#include <cctype>
#include <memory>
#include <numeric>
#include <string>
#include <unordered_map>

namespace es = dravik::es;

namespace {

QString fromUtf8(const std::string &text)
{
    return QString::fromUtf8(text.data(), int(text.size()));
}

// The answer indexed for the descent from the root: each object once (a repeated id keeps the
// later object) and, per parent id, its children in answer order.
struct AnswerIndex {
    QVector<const es::Object *> objects;            // the kept object of each id, in answer order
    QHash<long long, QVector<int>> childrenOf;       // parent id to indexes into `objects`
    QSet<long long> inCycle;                         // ids whose parent chain comes back to themselves
};

AnswerIndex indexAnswer(const std::vector<es::Object> &answer)
{
    AnswerIndex index;
    QHash<long long, int> slotOf;
    slotOf.reserve(int(answer.size()));
    index.objects.reserve(int(answer.size()));
    for (const es::Object &obj : answer) {
        const auto it = slotOf.constFind(obj.id());
        if (it != slotOf.constEnd()) {
            index.objects[*it] = &obj;
        } else {
            slotOf.insert(obj.id(), index.objects.size());
            index.objects.append(&obj);
        }
    }
    index.childrenOf.reserve(index.objects.size());
    for (int i = 0; i < index.objects.size(); ++i)
        index.childrenOf[index.objects[i]->parent()].append(i);

    // The parent links should form a tree. Walk each chain once (marking the objects met), so that
    // an object that is its own ancestor is found in linear time and kept out of the descent.
    enum Mark : char { Unseen, OnPath, Done };
    QVector<Mark> mark(index.objects.size(), Unseen);
    QVector<int> path;
    for (int start = 0; start < index.objects.size(); ++start) {
        path.clear();
        int slot = start;
        while (slot >= 0 && mark[slot] == Unseen) {
            mark[slot] = OnPath;
            path.append(slot);
            slot = slotOf.value(index.objects[slot]->parent(), -1);
        }
        if (slot >= 0 && mark[slot] == OnPath) {
            // The chain came back to `slot`: it and every object after it on the path form the cycle.
            for (int i = path.indexOf(slot); i < path.size(); ++i)
                index.inCycle.insert(index.objects[path[i]]->id());
        }
        for (int seen : qAsConst(path))
            mark[seen] = Done;
    }
    for (long long id : qAsConst(index.inCycle)) {
        const es::Object *obj = index.objects[slotOf.value(id)];
        qWarning().noquote() << QStringLiteral("Object %1 \"%2\" is its own ancestor (parent %3); left out with "
                                               "everything below it")
                                    .arg(id)
                                    .arg(fromUtf8(obj->name()))
                                    .arg(obj->parent());
    }
    return index;
}

// Texts that thousands of objects repeat (class names, setting names), converted once per import
// and shared by all of them.
class SharedTexts {
public:
    const QString &text(const std::string &utf8)
    {
        auto it = m_texts.find(utf8);
        if (it == m_texts.end())
            it = m_texts.emplace(utf8, fromUtf8(utf8)).first;
        return it->second;
    }
    // The name in lower case (setting names are kept so).
    const QString &lowerText(const std::string &utf8)
    {
        auto it = m_lowerTexts.find(utf8);
        if (it == m_lowerTexts.end())
            it = m_lowerTexts.emplace(utf8, fromUtf8(utf8).toLower()).first;
        return it->second;
    }

private:
    std::unordered_map<std::string, QString> m_texts;       // as they are
    std::unordered_map<std::string, QString> m_lowerTexts;  // in lower case
};

// Settings by lower-case name; a non-empty "title" replaces the name.
void applySettings(Object &target, const es::Object &source, SharedTexts &texts)
{
    QHash<QString, QString> settings;
    const es::NameValueMap &map = source.settings();
    settings.reserve(int(map.size()));
    for (const std::string &name : map.names()) {
        const QString &key = texts.lowerText(name);
        QString value = fromUtf8(map.value(name).toString());
        if (key == QLatin1String("url")) {
            // The server keeps these characters of a url escaped.
            value.replace(QLatin1String("{EQ}"), QLatin1String("="));
            value.replace(QLatin1String("{EQL}"), QLatin1String("="));
            value.replace(QLatin1String("{SQR}"), QLatin1String("="));
            value.replace(QLatin1String("{CLN}"), QLatin1String(";"));
        }
        settings.insert(key, value);
        if (key == QLatin1String("title") && !value.isEmpty())
            target.setName(value);
    }
    target.setSettings(settings);
}

// The class name ends with ".live" in any case (ASCII, as the server's class names are).
bool isLiveStream(const es::Object &obj)
{
    static const char kSuffix[] = ".live";
    constexpr size_t kLength = sizeof kSuffix - 1;
    const std::string &name = obj.className();
    if (name.size() < kLength)
        return false;
    for (size_t i = 0; i < kLength; ++i) {
        if (std::tolower(static_cast<unsigned char>(name[name.size() - kLength + i])) != kSuffix[i])
            return false;
    }
    return true;
}

struct Collected {
    QVector<std::shared_ptr<Object>> objects;  // a vector: no allocation per entry
    ObjectTreeImportResult ids;
};

// The kept objects below the root, depth first in answer order, with locations flattened away.
// An explicit stack: a deep chain of locations cannot exhaust the thread's stack.
Collected collect(const AnswerIndex &index, long long rootId, LocalDatabase *localDb)
{
    Collected out;
    out.objects.reserve(index.objects.size());
    struct Level {
        const QVector<int> *children;
        int next;
        long long idParentValue;
    };
    static const QVector<int> kNone;
    QVector<Level> stack;
    // The serials of the gateways met so far: a stream's stored row is the one of its own gateway.
    QHash<long long, QString> gatewaySerialById;
    SharedTexts texts;
    // The parent id of the objects below the gateway last met, shared by all of them.
    long long parentIdValue = 0;
    QString parentIdText;
    auto descend = [&](long long parentFilter, long long idParentValue) {
        const auto it = index.childrenOf.constFind(parentFilter);
        stack.append({it != index.childrenOf.constEnd() ? &*it : &kNone, 0, idParentValue});
    };
    descend(rootId, 0);
    while (!stack.isEmpty()) {
        Level &level = stack.last();
        if (level.next >= level.children->size()) {
            stack.removeLast();
            continue;
        }
        const es::Object &src = *index.objects[(*level.children)[level.next++]];
        const long long idParentValue = level.idParentValue;  // `level` may move when the stack grows
        if (index.inCycle.contains(src.id()))
            continue;
        const es::Object::Type kind = src.type();
        if (kind != es::Object::Device && kind != es::Object::Location && kind != es::Object::Sensor &&
            kind != es::Object::Actuator && !(kind == es::Object::Stream && isLiveStream(src)))
            continue;  // not shown, nor anything below it
        if (kind == es::Object::Location) {
            descend(src.id(), idParentValue);
            continue;
        }

        auto obj = std::make_shared<Object>();
        QQmlEngine::setObjectOwnership(obj.get(), QQmlEngine::CppOwnership);
        obj->setId(QString::number(src.id()));
        obj->setName(fromUtf8(src.name()));
        if (idParentValue != parentIdValue) {
            parentIdValue = idParentValue;
            parentIdText = idParentValue != 0 ? QString::number(idParentValue) : QString();
        }
        obj->setIdParent(parentIdText);
        obj->setClassName(texts.text(src.className()));
        applySettings(*obj, src, texts);
        switch (kind) {
        case es::Object::Device:
            obj->setType(Object::TypeGateway);
            obj->setSerial(fromUtf8(src.toDevice().serialNumber()));
            gatewaySerialById.insert(src.id(), obj->serial());
            out.objects.append(obj);
            descend(src.id(), src.id());
            break;
        case es::Object::Sensor:
            obj->setType(Object::TypeSensor);
            obj->setSerial(fromUtf8(src.toSensor().serialNumber()));
            out.objects.append(obj);
            out.ids.sensorIds.push_back(src.id());
            break;
        case es::Object::Actuator:
            obj->setType(Object::TypeActuator);
            obj->setSerial(fromUtf8(src.toActuator().serialNumber()));
            out.objects.append(obj);
            out.ids.actuatorIds.push_back(src.id());
            break;
        default: {  // a live stream
            const QString serial = fromUtf8(src.toStream().serialNumber());
            const auto gateway = gatewaySerialById.constFind(idParentValue);
            const std::shared_ptr<StreamInfo> stored =
                localDb != nullptr && gateway != gatewaySerialById.constEnd() ? localDb->storedStream(*gateway, serial)
                                                                              : nullptr;
            obj->setIsActive(stored != nullptr && stored->active);
            obj->setType(Object::TypeStream);
            obj->setSerial(serial);
            out.objects.append(obj);
            break;
        }
        }
    }
    return out;
}

// Gateways first, then everything else; each side by name in the natural order of the default
// locale (runs of digits by their value, so "Cam 2" before "Cam 10").
QVector<std::shared_ptr<Object>> sortForTree(const QVector<std::shared_ptr<Object>> &objects)
{
    // The C locale compares code points and knows no numeric mode; names are still sorted
    // naturally there, as in English.
    QLocale locale;
    if (locale.language() == QLocale::C)
        locale = QLocale(QLocale::English, QLocale::UnitedStates);
    QCollator collator(locale);
    collator.setNumericMode(true);
    // One sort key per name: comparing keys is far cheaper than comparing the names each time.
    // The gateway flags beside them: the comparisons then never read the objects themselves.
    std::vector<QCollatorSortKey> keys;
    std::vector<char> isGateway;
    keys.reserve(size_t(objects.size()));
    isGateway.reserve(size_t(objects.size()));
    for (const std::shared_ptr<Object> &obj : qAsConst(objects)) {
        keys.push_back(collator.sortKey(obj->name()));
        isGateway.push_back(obj->type() == Object::TypeGateway);
    }
    std::vector<int> order(size_t(objects.size()));
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [&](int a, int b) {
        const bool gwA = isGateway[size_t(a)];
        const bool gwB = isGateway[size_t(b)];
        if (gwA != gwB)
            return gwA;
        return keys[size_t(a)].compare(keys[size_t(b)]) < 0;
    });
    QVector<std::shared_ptr<Object>> sorted;
    sorted.reserve(objects.size());
    for (int i : order)
        sorted.append(objects[i]);
    return sorted;
}

// One view as the operator left it in memory.
struct KeptView {
    QString name;
    bool active;
    int profile;
    double roll, tilt, pan, fov;
};

// What the operator chose since the last save (ticks, views and their tuning), taken from the
// repositories before a re-import empties them.
struct KeptChoices {
    QHash<QString, QPair<QString, bool>> tickById;  // stream id to its serial and tick
    QHash<QString, QVector<KeptView>> viewsById;    // stream id to its views, in order of addition
};

// The site and user whose tree the repositories hold ("" before the first import): a re-import of
// the same one keeps the operator's unsaved choices, any other starts from the local store.
QString &importedSite()
{
    static QString site;
    return site;
}

QString currentSite()
{
    const AppState *state = AppState::instance();
    if (state == nullptr || state->host().isEmpty() || state->username().isEmpty())
        return QString();
    return QStringLiteral("%1:%2 %3").arg(state->host()).arg(state->port()).arg(state->username());
}

KeptChoices keepChoices(const RepoObjects &repoObjects, const RepoConsumers &repoConsumers)
{
    KeptChoices kept;
    const QHash<QString, std::shared_ptr<Object>> &objects = repoObjects.objects();
    for (auto it = objects.constBegin(); it != objects.constEnd(); ++it) {
        if (*it != nullptr && (*it)->type() == Object::TypeStream)
            kept.tickById.insert(it.key(), qMakePair((*it)->serial(), (*it)->isActive()));
    }
    for (const std::shared_ptr<Consumer> &view : repoConsumers.consumers()) {
        if (view == nullptr)
            continue;
        const FisheyeValues specs = view->fisheyeValues();
        kept.viewsById[view->objectId()].append(
            {view->name(), view->isActive(), view->profile(), specs.roll, specs.tilt, specs.pan, specs.fov});
    }
    return kept;
}

std::shared_ptr<Consumer> makeView(const QString &streamId, const KeptView &state)
{
    auto view = std::make_shared<Consumer>();
    QQmlEngine::setObjectOwnership(view.get(), QQmlEngine::CppOwnership);
    view->setName(state.name);
    view->setIsActive(state.active);
    view->setProfile(state.profile);
    view->setObjectId(streamId);
    view->setFisheyeValues(state.roll, state.tilt, state.pan, state.fov);
    return view;
}

}  // namespace

ObjectTreeImportResult importObjectTree(const std::vector<dravik::es::Object> &objects, long long rootId)
{
    LocalDatabase *localDb = LocalDatabase::instance();
    SOFT_ASSERT(localDb != nullptr);

    const AnswerIndex index = indexAnswer(objects);
    Collected collected = collect(index, rootId, localDb);
    const QVector<std::shared_ptr<Object>> tree = sortForTree(collected.objects);
    collected.objects.clear();

    RepoObjects *repoObjects = RepoObjects::instance();
    SOFT_ASSERT_OR_RETURN(repoObjects != nullptr, collected.ids);
    ProducersManager *producersManager = ProducersManager::instance();
    SOFT_ASSERT_OR_RETURN(producersManager != nullptr, collected.ids);
    RepoConsumers *repoConsumers = RepoConsumers::instance();
    SOFT_ASSERT_OR_RETURN(repoConsumers != nullptr, collected.ids);

    const QString site = currentSite();
    const bool sameSite = !site.isEmpty() && site == importedSite();
    const KeptChoices kept = sameSite ? keepChoices(*repoObjects, *repoConsumers) : KeptChoices();
    importedSite() = site;
    if (sameSite) {
        for (const std::shared_ptr<Object> &obj : tree) {
            const auto tick = kept.tickById.constFind(obj->id());
            if (obj->type() == Object::TypeStream && tick != kept.tickById.constEnd() && tick->first == obj->serial())
                obj->setIsActive(tick->second);
        }
    }

    // The new streams take the multiple view's current mode, before anything shows them: its
    // buttons and its cells agree after a new sign-in as before it.
    const int streamMode = repoObjects->importedStreamMode();
    for (const std::shared_ptr<Object> &obj : tree) {
        if (obj->type() == Object::TypeStream)
            obj->setObjectMode(streamMode);
    }

    repoObjects->clear();
    repoConsumers->clear();
    repoObjects->addImportedObjects(tree);

    QSet<QString> streamIds;
    streamIds.reserve(tree.size());
    for (const std::shared_ptr<Object> &obj : tree) {
        if (obj->type() == Object::TypeStream)
            streamIds.insert(obj->id());
    }
    // The pipelines of streams that left the tree end now; those of the streams imported again
    // are replaced (and ended) one by one below.
    producersManager->retireAllBut(streamIds);
    producersManager->reserve(streamIds.size());

    repoConsumers->beginBulkAdd();
    // A "default" view per stream at least.
    repoConsumers->reserve(streamIds.size());
    for (const std::shared_ptr<Object> &obj : tree) {
        if (obj->type() != Object::TypeStream)
            continue;
        const QString id = obj->id();
        producersManager->createProducer(id);
        const auto keptViews = kept.viewsById.constFind(id);
        if (keptViews != kept.viewsById.constEnd() && kept.tickById.value(id).first == obj->serial()) {
            // The same stream of the same site: its views as the operator left them.
            for (const KeptView &state : *keptViews)
                repoConsumers->addConsumer(makeView(id, state));
            if (!repoConsumers->hasConsumerWithName(id, QStringLiteral("default")))
                repoConsumers->addDefaultView(id);
            continue;
        }
        repoConsumers->addDefaultView(id);
        if (localDb == nullptr)
            continue;
        for (const std::shared_ptr<ViewInfo> &info : localDb->viewsByStreamSerial(obj->serial())) {
            if (info == nullptr || info->name.isEmpty())
                continue;
            repoConsumers->addConsumer(
                makeView(id, {info->name, info->active, info->profile, info->roll, info->tilt, info->pan, info->fov}));
        }
    }
    repoConsumers->endBulkAdd();
    return collected.ids;
}
