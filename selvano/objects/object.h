#pragma once

#include <QHash>
#include <QObject>
#include <QString>

#include <memory>

class Object;

// Told of a change of what rows of a list model show, right after the object's own signal (whose
// QML bindings run first, as they would before any connection): the object list's row and the rows
// of the stream's views follow their objects without connections per object (an import makes
// tens of thousands of objects).
class ObjectRowWatcher {
public:
    enum Change { IsActive, IntValue, IsExpanded };
    // `tag` is what the watcher gave with setRowWatcher (a row, say).
    virtual void objectRowChanged(const Object &obj, int tag, Change change) = 0;

protected:
    ~ObjectRowWatcher() = default;
};

// One node of the site's object tree as the operator sees it: a gateway, a camera stream, a door
// sensor or a switch actuator. A passive record with change notification; it is made by the
// object-tree import, held through shared pointers and handed to QML as a plain pointer owned by
// the program.
class Object : public QObject, public std::enable_shared_from_this<Object> {
    Q_OBJECT
    Q_PROPERTY(bool isActive READ isActive WRITE setIsActive NOTIFY isActiveChanged)
    Q_PROPERTY(bool isExpanded READ isExpanded WRITE setIsExpanded NOTIFY isExpandedChanged)
    Q_PROPERTY(int objectMode READ objectMode WRITE setObjectMode NOTIFY objectModeChanged)
    Q_PROPERTY(QString id READ id WRITE setId NOTIFY idChanged)
    Q_PROPERTY(QString idParent READ idParent WRITE setIdParent NOTIFY idParentChanged)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(QString serial READ serial WRITE setSerial NOTIFY serialChanged)
    Q_PROPERTY(ObjectTypes type READ type WRITE setType NOTIFY typeChanged)
    Q_PROPERTY(QString className READ className WRITE setClassName NOTIFY classNameChanged)
    Q_PROPERTY(int zmqPort READ zmqPort NOTIFY zmqPortChanged)
    Q_PROPERTY(int intValue READ intValue WRITE setIntValue NOTIFY intValueChanged)

public:
    enum ObjectTypes {
        TypeUnknow = 0,
        TypeLocation = 1,
        TypeGateway = 2,
        TypeStream = 3,
        TypeSensor = 4,
        TypeActuator = 5,
        TypeCount = 6,
    };
    Q_ENUM(ObjectTypes)

    enum ObjectModes {
        ModeLiveStreaming = 0,
        ModeRecordings = 1,
        ModeCount = 2,
    };
    Q_ENUM(ObjectModes)

    explicit Object(QObject *parent = nullptr);

    bool isActive() const { return m_isActive; }
    void setIsActive(bool value);

    bool isExpanded() const { return m_isExpanded; }
    void setIsExpanded(bool value);

    int objectMode() const;
    void setObjectMode(int mode);

    QString id() const { return m_id; }
    void setId(const QString &value);

    QString idParent() const { return m_idParent; }
    void setIdParent(const QString &value);

    QString name() const { return m_name; }
    void setName(const QString &value);

    QString serial() const { return m_serial; }
    void setSerial(const QString &value);

    ObjectTypes type() const { return m_type; }
    void setType(ObjectTypes value);

    QString className() const { return m_className; }
    void setClassName(const QString &value);

    int zmqPort() const { return m_zmqPort; }
    void setZmqPort(int port);

    int intValue() const { return m_intValue; }
    // Stores and notifies on every call, also when the value is unchanged.
    void setIntValue(int value);

    // Replaces the whole settings map (keys in lower case) and always notifies.
    void setSettings(const QHash<QString, QString> &settings);
    const QHash<QString, QString> &settings() const { return m_settings; }

    // The watchers, told in this order: the object list's row, then the rows of the stream's views.
    enum RowWatcherSlot { ObjectListRow, ViewListRows, RowWatcherSlots };
    // Sets the watcher of a slot (null: none) and the tag it is told.
    void setRowWatcher(RowWatcherSlot slot, ObjectRowWatcher *watcher, int tag);
    ObjectRowWatcher *rowWatcher(RowWatcherSlot slot) const { return m_rowWatchers[slot].watcher; }
    int rowWatcherTag(RowWatcherSlot slot) const { return m_rowWatchers[slot].tag; }

public slots:
    // The value stored under exactly this key (keys are lower case), or a null string.
    QString readSetting(const QString &key) const;

signals:
    void isActiveChanged();
    void isExpandedChanged();
    void objectModeChanged();
    void idChanged();
    void idParentChanged();
    void nameChanged();
    void serialChanged();
    void typeChanged();
    void settingsChanged();
    void classNameChanged();
    void zmqPortChanged();
    void intValueChanged();

private:
    bool m_isActive = false;
    bool m_isExpanded = true;
    int m_objectMode = ModeRecordings;
    QString m_id;
    QString m_idParent;
    QString m_name;
    QString m_serial;
    QString m_className;
    int m_zmqPort = 0;
    int m_intValue = 0;
    ObjectTypes m_type = TypeUnknow;
    QHash<QString, QString> m_settings;
    // Emits the change signal, then tells the watchers.
    void emitAndTell(void (Object::*changed)(), ObjectRowWatcher::Change change);

    struct RowWatch {
        ObjectRowWatcher *watcher = nullptr;  // told of the changes rows show
        int tag = -1;                         // and told this with them
    };
    RowWatch m_rowWatchers[RowWatcherSlots];  // by RowWatcherSlot
};
