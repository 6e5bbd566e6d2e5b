/*
 * Object's setters store a value and notify: most return early when the value is unchanged, while
 * setIntValue and setSettings notify on every call. Changes to isActive, isExpanded and intValue
 * go through emitAndTell, which emits the Qt signal and then tells the watchers set per slot by
 * setRowWatcher, so list rows update without a connection per object.
 */
#include "objects/object.h"

#include "core/softassert.h"

Object::Object(QObject *parent)
    : QObject(parent)
{
}

void Object::setIsActive(bool value)
{
    if (m_isActive == value)
        return;
    m_isActive = value;
    emitAndTell(&Object::isActiveChanged, ObjectRowWatcher::IsActive);
}

void Object::setIsExpanded(bool value)
{
    if (m_isExpanded == value)
        return;
    m_isExpanded = value;
    emitAndTell(&Object::isExpandedChanged, ObjectRowWatcher::IsExpanded);
}

int Object::objectMode() const
{
    SOFT_ASSERT(m_objectMode>=0 && m_objectMode<ModeCount);
    return m_objectMode;
}

void Object::setObjectMode(int mode)
{
    SOFT_ASSERT(mode>=0 && mode<ModeCount);
    if (m_objectMode == mode)
        return;
    m_objectMode = mode;
    emit objectModeChanged();
}

void Object::setId(const QString &value)
{
    if (m_id == value)
        return;
    m_id = value;
    emit idChanged();
}

void Object::setIdParent(const QString &value)
{
    if (m_idParent == value)
        return;
    m_idParent = value;
    emit idParentChanged();
}

void Object::setName(const QString &value)
{
    if (m_name == value)
        return;
    m_name = value;
    emit nameChanged();
}

void Object::setSerial(const QString &value)
{
    if (m_serial == value)
        return;
    m_serial = value;
    emit serialChanged();
}

void Object::setType(ObjectTypes value)
{
    if (m_type == value)
        return;
    m_type = value;
    emit typeChanged();
}

void Object::setClassName(const QString &value)
{
    if (m_className == value)
        return;
    m_className = value;
    emit classNameChanged();
}

void Object::setZmqPort(int port)
{
    if (m_zmqPort == port)
        return;
    m_zmqPort = port;
    emit zmqPortChanged();
}

void Object::setIntValue(int value)
{
    m_intValue = value;
    emitAndTell(&Object::intValueChanged, ObjectRowWatcher::IntValue);
}

void Object::setSettings(const QHash<QString, QString> &settings)
{
    m_settings = settings;
    emit settingsChanged();
}

void Object::setRowWatcher(RowWatcherSlot slot, ObjectRowWatcher *watcher, int tag)
{
    // Overwrites the slot's watcher and tag; a null watcher clears the slot, and emitAndTell then
    // skips it.
    m_rowWatchers[slot] = {watcher, tag};
}

void Object::emitAndTell(void (Object::*changed)(), ObjectRowWatcher::Change change)
{
    // With no watcher set, only the signal is emitted and no shared pointer is taken.
    if (m_rowWatchers[ObjectListRow].watcher == nullptr && m_rowWatchers[ViewListRows].watcher == nullptr) {
        emit(this->*changed)();
        return;
    }
    // A receiver may let the object's last owner go (watched objects are always shared): it stays
    // until its watchers are told.
    const std::shared_ptr<Object> keep = weak_from_this().lock();
    emit(this->*changed)();
    // Each read afresh: a receiver or a watcher told first may let the next one go.
    for (int slot = 0; slot < RowWatcherSlots; ++slot) {
        if (ObjectRowWatcher *watcher = m_rowWatchers[slot].watcher)
            watcher->objectRowChanged(*this, m_rowWatchers[slot].tag, change);
    }
}

QString Object::readSetting(const QString &key) const
{
    // QHash::value gives a default-constructed, null QString for a missing key; nothing is
    // lower-cased here, so a key written in another case is not found.
    return m_settings.value(key);
}
