#pragma once

#include "core/singleton.h"
#include "objects/object.h"

#include <dravik/es/connection.h>
#include <dravik/es/object.h>
#include <dravik/es/records.h>
#include <dravik/es/value.h>

#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace dravik {
namespace es {
class HandlerError;
} // namespace es
} // namespace dravik

class EventServerPriv;

// The program's link to the event server and its only user of the event-server client: opens
// the connection, signs in with AppState's credentials, imports the object tree, carries sensor
// and actuator values both ways and sends control events.
//
// The client's callbacks run on its I/O thread; there this class only logs, emits its signals
// (which reach QML queued) and queues the rest to the GUI thread. Work queued by one session
// (from an opening to the closed state) is dropped once the session has ended, so nothing of an
// old session reaches the objects of a new one.
class EventServer : public QObject
{
    Q_OBJECT
    SELVANO_SINGLETON(EventServer)

    Q_PROPERTY(bool isConnected READ isConnected NOTIFY isConnectedChanged)

public:
    // Of a flood of pushes of one kind, this many are logged per stretch of kLogWindowMs and the
    // rest counted in one line; of a value list, this many values.
    static constexpr int kPushesTold = 20;
    static constexpr int kLogWindowMs = 10000;
    static constexpr int kValuesTold = 20;
    // The largest message taken from the server, five times the largest answer: the object tree
    // of a site of 100,000 objects is 12.9 MB. A larger message ends the connection before it is
    // read, with one line in the log.
    static constexpr int kMaxReceiveMessageSize = 64 * 1024 * 1024;

    ~EventServer() override;

    // True exactly while the connection is open; asked of the connection at every read.
    bool isConnected() const;

    // Receives every signal event whose class starts with "dev.resp", on the GUI thread (the
    // door handling installs itself here).
    using DoorEventHandler = std::function<void(const QString &className, const dravik::es::NameValueMap &fields)>;
    void setDoorEventHandler(DoorEventHandler handler);

    // Asks the server for the current values of these sensors and actuators (GUI thread); they
    // reach the objects later. The import calls it once per installed tree.
    void fetchValues(const std::vector<long long> &sensorIds, const std::vector<long long> &actuatorIds);

    // Text conversions of the link.
    static QString toQString(const std::string &text);
    static std::string toStdString(const QString &text);
    // "{" + the id as 16 lower-case hexadecimal digits + "}".
    static QString idToQString(qint64 id);
    // For log lines: an id value as idToQString, every other kind as its own text.
    static QString valueToQString(const dravik::es::Value &value);
    // The QML form of a value; date, time and data kinds are not supported (invalid QVariant).
    static QVariant valueToVariant(const dravik::es::Value &value);
    // The integer an object shows for a value.
    static int valueToInt(const dravik::es::Value &value);

public slots:
    void connectToES();
    void login();
    void fetchObjects();
    void terminate();
    void setActuator(QString serial, int val);
    void sendSignal(QString serial, QString className, QVariantMap fields);

signals:
    void isConnectedChanged();
    void connectedToEs();
    void disconnectedFromEs();
    void connectToEsError(QString message);
    void loggedIn();
    void loginError(QString message);
    void fetchedObject();
    void fetchObjectsFailed(QString message);

private:
    EventServer();

    // Connection and sign-in (I/O thread unless told).
    void onConnectionStateChanged(dravik::es::Connection::State newState, dravik::es::Connection::State oldState);
    void onConnectionError(const dravik::es::ConnectionError &error);
    void onOpened();
    void onOpenError(const dravik::es::ConnectionError &error);
    void onSignedIn(qint64 userId);
    void onSignInError(const dravik::es::HandlerError &error);
    void onLogMessage(const std::string &text);

    // Pushed notifications (I/O thread).
    void onObjectsChanged();
    void onSignalEvent(const dravik::es::Event &event);
    void onControlEvent(const dravik::es::Event &event);
    void onSensorChanged(qint64 id, const dravik::es::ValuePtr &value);
    void onActuatorChanged(qint64 id, const dravik::es::ValuePtr &value);

    // The object tree and the values (GUI thread unless told).
    void onObjects(quint64 session, const std::vector<dravik::es::Object> &objects, long long rootId);  // I/O
    void installObjects(quint64 session, const std::vector<dravik::es::Object> &objects, long long rootId);
    void onSensorValues(quint64 session, const std::vector<dravik::es::SensorValue> &values);    // I/O
    void onActuatorValues(quint64 session, const std::vector<dravik::es::SensorValue> &values);  // I/O
    void onSensorValuesError(const dravik::es::HandlerError &error);
    void onActuatorValuesError(const dravik::es::HandlerError &error);
    void applySensorValues(const std::vector<dravik::es::SensorValue> &values);
    void applyActuatorValues(const std::vector<dravik::es::SensorValue> &values);
    void applyValues(const std::vector<dravik::es::SensorValue> &values, Object::ObjectTypes type);
    void applySensorChange(qint64 id, const dravik::es::ValuePtr &value);
    void applyActuatorChange(qint64 id, const dravik::es::ValuePtr &value);

    // Runs work on the GUI thread unless the session it belongs to has ended by then.
    void queueForSession(quint64 session, std::function<void()> work);
    quint64 currentSession() const;

    std::unique_ptr<EventServerPriv> d;  // the client handles and the session counter
};
