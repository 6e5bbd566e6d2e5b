#include "eslink/eventserver.h"

#include "core/appstate.h"
#include "core/guithread.h"
#include "core/logrepeats.h"
#include "eslink/objecttreeimport.h"
#include "objects/object.h"
#include "objects/repoobjects.h"

#include <dravik/es/client.h>
#include <dravik/es/context.h>
#include <dravik/es/error.h>
#include <dravik/es/logger.h>

#include <QCoreApplication>
#include <QDebug>
#include <QMetaObject>
#include <QMetaType>
#include <QtNumeric>

#include <atomic>
#include <exception>
#include <limits>

namespace es = dravik::es;

class EventServerPriv
{
public:
    explicit EventServerPriv(QObject *server)
        : sensorPushes(QStringLiteral("Sensor changes pushed"), EventServer::kPushesTold, EventServer::kLogWindowMs,
                       server, QtDebugMsg)
        , actuatorPushes(QStringLiteral("Actuator changes pushed"), EventServer::kPushesTold, EventServer::kLogWindowMs,
                         server, QtDebugMsg)
        , eventPushes(QStringLiteral("Events pushed"), EventServer::kPushesTold, EventServer::kLogWindowMs, server,
                      QtDebugMsg)
    {
    }

    ~EventServerPriv()
    {
        // The connection first (it is aborted and closed), then its context's I/O thread.
        connection = es::Connection();
        context = es::Context();
        client = es::Client();
    }

    es::Client client;          // requests and pushed notifications
    es::Context context;        // libsarvo context, its I/O thread and log sink
    es::Connection connection;  // the one connection to the event server
    // Counts the sessions: every change to the closed state ends one. Queued work carries the
    // session it belongs to and is dropped when it arrives after that session's end.
    std::atomic<quint64> session{1};
    EventServer::DoorEventHandler doorEventHandler;  // GUI thread only
    // A flood of pushes logs a few of them and their count per stretch of time (I/O thread).
    LogRepeats sensorPushes;
    LogRepeats actuatorPushes;
    LogRepeats eventPushes;  // signal and control events
};

SELVANO_SINGLETON_IMPL(EventServer)

namespace {

// The event-server message of an error: its text, a line break when the text is not empty, then
// "Code: " and the code.
QString messageOf(const es::Exception &error)
{
    return EventServer::toQString(error.message());
}

// The message of a failed request: an error reply may come without a text, and its code alone
// tells the operator nothing.
QString failureOf(const es::HandlerError &error)
{
    if (*error.what() != '\0')
        return messageOf(error);
    return EventServer::tr("The event server gave no reason") + QStringLiteral("\nCode: %1").arg(error.code());
}

// The local 8-bit form of a text, up to its first NUL, as the server's event classes and field
// names are written.
std::string toLocal8BitText(const QString &text)
{
    return std::string(text.toLocal8Bit().constData());
}

} // namespace

EventServer::EventServer()
    : QObject(nullptr)
    , d(new EventServerPriv(this))
{
    SELVANO_SINGLETON_ATTACH();

    try {
        // The transport traces every message at trace level (about fourteen lines per push): kept
        // out of the log, which would otherwise hold only minutes of history on a busy site. Its
        // connection states, warnings and errors still come through.
        const es::Logger logger([this](const std::string &text, es::LogLevel) { onLogMessage(text); },
                                es::LogLevel::Info);
        d->context = es::Context(logger);

        es::ConnectionCallbacks connectionCallbacks;
        connectionCallbacks
            .onStateChanged([this](es::Connection::State now, es::Connection::State before) {
                onConnectionStateChanged(now, before);
            })
            .onError([this](const es::ConnectionError &error) { onConnectionError(error); });
        // The largest answer is the object tree; a message beyond the bound ends the connection
        // before its bytes are held.
        d->connection = es::Connection(es::ConnectionSettings().setMaxReceiveMessageSize(kMaxReceiveMessageSize),
                                       connectionCallbacks, d->context);

        es::ClientCallbacks clientCallbacks;
        clientCallbacks.onObjectsChanged([this] { onObjectsChanged(); })
            .onSignalEvent([this](const es::Event &event) { onSignalEvent(event); })
            .onControlEvent([this](const es::Event &event) { onControlEvent(event); })
            .onSensorChanged([this](long long id, es::ValuePtr value) { onSensorChanged(id, value); })
            .onActuatorChanged([this](long long id, es::ValuePtr value) { onActuatorChanged(id, value); });
        d->client = es::Client(clientCallbacks, d->connection);
    } catch (const es::Exception &error) {
        // Without a context the program still runs; every attempt to connect then reports this.
        qCritical() << "Event-server client unavailable:" << messageOf(error);
    }
}

EventServer::~EventServer() = default;

bool EventServer::isConnected() const
{
    if (!d->connection.isValid())
        return false;
    return d->connection.state() == es::Connection::State::Open;
}

void EventServer::setDoorEventHandler(DoorEventHandler handler)
{
    d->doorEventHandler = std::move(handler);
}

// --- conversions -----------------------------------------------------------------------------------

QString EventServer::toQString(const std::string &text)
{
    return QString::fromUtf8(text.data(), static_cast<int>(text.size()));
}

std::string EventServer::toStdString(const QString &text)
{
    return text.toUtf8().toStdString();
}

QString EventServer::idToQString(qint64 id)
{
    return toQString(es::idToString(id));
}

QString EventServer::valueToQString(const es::Value &value)
{
    if (value.type() == es::Value::Id)
        return idToQString(static_cast<const es::IdValue &>(value).get());
    return toQString(value.toString());
}

QVariant EventServer::valueToVariant(const es::Value &value)
{
    switch (value.type()) {
    case es::Value::None:
        return QVariant();
    case es::Value::Id:
        return idToQString(static_cast<const es::IdValue &>(value).get());
    case es::Value::Bool:
        return static_cast<const es::BoolValue &>(value).get();
    case es::Value::Int:
        return static_cast<qlonglong>(static_cast<const es::IntValue &>(value).get());
    case es::Value::Float:
        return static_cast<const es::FloatValue &>(value).get();
    case es::Value::String:
        return toQString(static_cast<const es::StringValue &>(value).get());
    default:
        qDebug() << "Not implemented yet";
        return QVariant();
    }
}

int EventServer::valueToInt(const es::Value &value)
{
    const QVariant variant = valueToVariant(value);
    if (variant.userType() == QMetaType::Double) {
        // A float from the server that no int can hold: converting it as is would be undefined.
        const double number = variant.toDouble();
        if (!qIsFinite(number))
            return 0;
        if (number >= double(std::numeric_limits<int>::max()))
            return std::numeric_limits<int>::max();
        if (number <= double(std::numeric_limits<int>::min()))
            return std::numeric_limits<int>::min();
    }
    return variant.toInt();
}

// --- sessions ----------------------------------------------------------------------------------------

quint64 EventServer::currentSession() const
{
    return d->session.load();
}

void EventServer::queueForSession(quint64 session, std::function<void()> work)
{
    GuiThread::post(this, [this, session, work = std::move(work)] {
        if (session != currentSession()) {
            qDebug() << "Dropped the late answer of an ended event-server session";
            return;
        }
        work();
    });
}

// --- connection and sign-in ----------------------------------------------------------------------------

void EventServer::connectToES()
{
    SOFT_ASSERT(!isConnected());
    AppState *state = AppState::instance();
    SOFT_ASSERT_OR_RETURN_VOID(state != nullptr);
    const std::string host = toStdString(state->host());
    SOFT_ASSERT(!host.empty());
    const int port = state->port();
    SOFT_ASSERT(port > 0);

    try {
        d->connection.open(host, port, [this] { onOpened(); },
                           [this](const es::ConnectionError &error) { onOpenError(error); });
    } catch (const es::Exception &error) {
        // Refused before any attempt (no host, a port out of range, a connection not closed): told
        // like a failed attempt, so that the login window is usable again.
        emit connectToEsError(messageOf(error));
        emit isConnectedChanged();
    }
}

void EventServer::onOpened()
{
    emit connectedToEs();
    emit isConnectedChanged();
}

void EventServer::onOpenError(const es::ConnectionError &error)
{
    emit connectToEsError(messageOf(error));
    emit isConnectedChanged();
}

void EventServer::onConnectionStateChanged(es::Connection::State newState, es::Connection::State)
{
    if (newState == es::Connection::State::Closed) {
        ++d->session;
        // The server forgets a session with its connection: the operator must sign in again.
        if (AppState *state = AppState::instance()) {
            state->setLoggedIn(false);
            state->setCurrentUserId(0);
        }
        emit disconnectedFromEs();
    }
    emit isConnectedChanged();
}

void EventServer::onConnectionError(const es::ConnectionError &)
{
    // Reaches the user through the opening's error handler or the closed state.
}

void EventServer::login()
{
    SOFT_ASSERT(isConnected());
    AppState *state = AppState::instance();
    SOFT_ASSERT_OR_RETURN_VOID(state != nullptr);
    SOFT_ASSERT(state->loggedIn() == false);
    SOFT_ASSERT(state->currentUserId() == 0);

    const std::string user = toStdString(state->username());
    const std::string password = toStdString(state->password());
    try {
        d->client.signIn(user, password, [this](long long userId) { onSignedIn(userId); },
                         [this](const es::HandlerError &error) { onSignInError(error); });
    } catch (const es::Error &error) {
        onSignInError(es::HandlerError(error.code(), error.what(), std::current_exception()));
    }
}

void EventServer::onSignedIn(qint64 userId)
{
    AppState *state = AppState::instance();
    SOFT_ASSERT_OR_RETURN_VOID(state != nullptr);
    state->setLoggedIn(true);
    state->setCurrentUserId(userId);
    emit loggedIn();
}

void EventServer::onSignInError(const es::HandlerError &error)
{
    AppState *state = AppState::instance();
    SOFT_ASSERT(state != nullptr);
    if (state) {
        state->setLoggedIn(false);
        state->setCurrentUserId(0);
    }
    emit loginError(messageOf(error));
}

void EventServer::terminate()
{
    AppState *appstate = AppState::instance();
    SOFT_ASSERT(appstate != nullptr);
}

void EventServer::onLogMessage(const std::string &text)
{
    qDebug() << "logMessage:" << text.c_str();
}

// --- pushed notifications ------------------------------------------------------------------------------

void EventServer::onObjectsChanged()
{
    EventServer *es = EventServer::instance();
    SOFT_ASSERT(es != nullptr);
    // The tree is fetched once per sign-in; a change is only noted (the line is the system's own).
    qDebug() << "TODO: Objects changed, fetching ...";
}

void EventServer::onSignalEvent(const es::Event &event)
{
    const QString source = idToQString(event.source());
    const QString className = toQString(event.className());
    if (d->eventPushes.tell()) {
        qDebug() << source.mid(1, 16).toULongLong(nullptr, 16);
        qDebug() << "Received signal event:\n"
                 << "\tsource: " << source << "\n"
                 << "\tclass: " << className << "\n";
    }
    if (!className.startsWith(QLatin1String("dev.resp")))
        return;
    const es::NameValueMap fields = event.values();
    queueForSession(currentSession(), [this, className, fields] {
        if (d->doorEventHandler)
            d->doorEventHandler(className, fields);
    });
}

void EventServer::onControlEvent(const es::Event &event)
{
    if (!d->eventPushes.tell())
        return;
    qDebug() << "Received control event:\n"
             << "\tsource: " << idToQString(event.source()) << "\n"
             << "\tclass: " << toQString(event.className()) << "\n";
    for (const std::string &name : event.fieldNames())
        qDebug() << "\t" << name.c_str() << ": " << valueToQString(event.value(name)) << "\n";
}

void EventServer::onSensorChanged(qint64 id, const es::ValuePtr &value)
{
    if (d->sensorPushes.tell()) {
        qDebug() << "Sensor changed:";
        qDebug() << "    object:" << idToQString(id);
        qDebug() << "    value :" << valueToQString(value.value());
    }
    queueForSession(currentSession(), [this, id, value] { applySensorChange(id, value); });
}

void EventServer::onActuatorChanged(qint64 id, const es::ValuePtr &value)
{
    if (d->actuatorPushes.tell()) {
        qDebug() << "Actuator changed:";
        qDebug() << "    object:" << idToQString(id);
        qDebug() << "    value :" << valueToQString(value.value());
    }
    queueForSession(currentSession(), [this, id, value] { applyActuatorChange(id, value); });
}

namespace {

// The repository's object of a server id, or null (the repository warns).
std::shared_ptr<Object> objectOf(RepoObjects *repo, qint64 id)
{
    return repo->object(QString::number(id));
}

} // namespace

void EventServer::applySensorChange(qint64 id, const es::ValuePtr &value)
{
    RepoObjects *repo = RepoObjects::instance();
    SOFT_ASSERT_OR_RETURN_VOID(repo);
    const std::shared_ptr<Object> obj = objectOf(repo, id);
    if (!obj)
        return;
    SOFT_ASSERT(obj->type() == Object::TypeSensor);
    obj->setIntValue(valueToInt(value.value()));
}

void EventServer::applyActuatorChange(qint64 id, const es::ValuePtr &value)
{
    RepoObjects *repo = RepoObjects::instance();
    SOFT_ASSERT_OR_RETURN_VOID(repo);
    const std::shared_ptr<Object> obj = objectOf(repo, id);
    if (!obj)
        return;
    SOFT_ASSERT(obj->type() == Object::TypeActuator);
    obj->setIntValue(valueToInt(value.value()));
}

// --- object tree ------------------------------------------------------------------------------------

void EventServer::fetchObjects()
{
    SOFT_ASSERT(isConnected());
    const quint64 session = currentSession();
    try {
        d->client.getObjects([this, session](const std::vector<es::Object> &objects,
                                             long long rootId) { onObjects(session, objects, rootId); },
                             [this](const es::HandlerError &error) { emit fetchObjectsFailed(failureOf(error)); });
    } catch (const es::Exception &error) {
        emit fetchObjectsFailed(messageOf(error));
    }
}

void EventServer::onObjects(quint64 session, const std::vector<es::Object> &objects, long long rootId)
{
    queueForSession(session, [this, session, objects, rootId] { installObjects(session, objects, rootId); });
}

void EventServer::installObjects(quint64 session, const std::vector<es::Object> &objects, long long rootId)
{
    const ObjectTreeImportResult imported = importObjectTree(objects, rootId);
    queueForSession(session, [this, imported] { fetchValues(imported.sensorIds, imported.actuatorIds); });
    emit fetchedObject();
}

// --- values ----------------------------------------------------------------------------------------

void EventServer::fetchValues(const std::vector<long long> &sensorIds, const std::vector<long long> &actuatorIds)
{
    const quint64 session = currentSession();
    try {
        qDebug() << "Getting sensors value (" << sensorIds.size() << ")";
        d->client.getSensorValues(
            sensorIds, [this, session](const std::vector<es::SensorValue> &values) { onSensorValues(session, values); },
            [this](const es::HandlerError &error) { onSensorValuesError(error); });
        qDebug() << "Getting actuator value (" << actuatorIds.size() << ")";
        d->client.getActuatorValues(
            actuatorIds,
            [this, session](const std::vector<es::SensorValue> &values) { onActuatorValues(session, values); },
            [this](const es::HandlerError &error) { onActuatorValuesError(error); });
    } catch (const es::Exception &error) {
        qWarning() << "Value fetch not sent:" << messageOf(error);
    }
}

void EventServer::onSensorValues(quint64 session, const std::vector<es::SensorValue> &values)
{
    qDebug() << "Get sensor value ok (" << values.size() << ")";
    queueForSession(session, [this, values] { applySensorValues(values); });
}

void EventServer::onActuatorValues(quint64 session, const std::vector<es::SensorValue> &values)
{
    qDebug() << "Get actuator value ok (" << values.size() << ")";
    queueForSession(session, [this, values] { applyActuatorValues(values); });
}

void EventServer::onSensorValuesError(const es::HandlerError &error)
{
    qWarning() << "Get sensor value err:" << messageOf(error);
}

void EventServer::onActuatorValuesError(const es::HandlerError &error)
{
    qDebug() << "Get actuator value err:" << messageOf(error);
}

void EventServer::applySensorValues(const std::vector<es::SensorValue> &values)
{
    applyValues(values, Object::TypeSensor);
}

void EventServer::applyActuatorValues(const std::vector<es::SensorValue> &values)
{
    applyValues(values, Object::TypeActuator);
}

void EventServer::applyValues(const std::vector<es::SensorValue> &values, Object::ObjectTypes type)
{
    RepoObjects *repo = RepoObjects::instance();
    SOFT_ASSERT_OR_RETURN_VOID(repo);
    // A large site answers with thousands of values: a few are logged, the rest counted.
    LogRepeats told(type == Object::TypeSensor ? QStringLiteral("Sensor values") : QStringLiteral("Actuator values"),
                    kValuesTold, QtDebugMsg);
    for (const es::SensorValue &record : values) {
        const std::shared_ptr<Object> obj = objectOf(repo, record.id());
        SOFT_ASSERT(obj);
        if (!obj)
            continue;
        SOFT_ASSERT(obj->type() == type);
        const int value = valueToInt(record.value());
        obj->setIntValue(value);
        // The two value lists have always been logged apart: sensors with their names.
        if (!told.tell())
            continue;
        if (type == Object::TypeSensor)
            qDebug() << "  - " << obj->name() << "(" << record.id() << "):" << value;
        else
            qDebug() << "  - " << record.id() << ":" << value;
    }
}

// --- actuators and control events ------------------------------------------------------------------------

namespace {

// The server id of an object; the wire's ids are signed, so a negative id stays negative.
bool serverIdOf(const Object &obj, qint64 &id)
{
    bool ok = false;
    id = obj.id().toLongLong(&ok, 10);
    if (!ok)
        qWarning() << "Object id is no number:" << obj.id();
    return ok;
}

} // namespace

void EventServer::setActuator(QString serial, int val)
{
    qDebug("setActuator(serial: %s, val: %d)", serial.toLocal8Bit().constData(), val);
    RepoObjects *repo = RepoObjects::instance();
    SOFT_ASSERT_OR_RETURN_VOID(repo);
    const std::shared_ptr<Object> obj = repo->objectBySerial(serial);
    if (!obj) {
        qWarning() << "  No object found!";
        return;
    }
    qint64 id = 0;
    if (!serverIdOf(*obj, id))
        return;
    try {
        d->client.setActuatorValue(id, es::IntValue(val), nullptr, nullptr);
    } catch (const es::Exception &error) {
        qWarning() << "setActuator not sent:" << messageOf(error);
    }
}

void EventServer::sendSignal(QString serial, QString className, QVariantMap fields)
{
    RepoObjects *repo = RepoObjects::instance();
    SOFT_ASSERT_OR_RETURN_VOID(repo);
    const Object *target = repo->getObjectBySerial(serial);
    if (!target) {
        qWarning("No object for serial: %s", serial.toLocal8Bit().constData());
        return;
    }
    qint64 destination = 0;
    if (!serverIdOf(*target, destination))
        return;

    es::Event event(toLocal8BitText(className));
    event.setDestination(destination);
    for (auto it = fields.constBegin(); it != fields.constEnd(); ++it) {
        const QVariant &value = it.value();
        const int typeId = value.userType();
        switch (typeId) {
        case QMetaType::QString:
            event.setValue(toLocal8BitText(it.key()), es::StringValue(toLocal8BitText(value.toString())));
            break;
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Double:
            event.setValue(toLocal8BitText(it.key()), es::IntValue(value.toLongLong()));
            break;
        default:
            qWarning("Not supported type: %d", typeId);
            break;
        }
    }
    try {
        d->client.sendEvent(event, nullptr, nullptr);
    } catch (const es::Exception &error) {
        qWarning() << "sendSignal not sent:" << messageOf(error);
    }
}
