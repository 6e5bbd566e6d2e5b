// The setters of the camera and view specs: store a value and emit its change signal.
#pragma once

#include <QObject>

// Whether a setter notifies on every call or only when the value differs from the one stored.
enum class Notify {
    EveryCall,
    OnChange,
};

template <typename Owner, typename Value>
void storeAndNotify(Owner *owner, Value &member, const Value &value, void (Owner::*changed)(), Notify when)
{
    if (when == Notify::OnChange && member == value)
        return;
    member = value;
    emit(owner->*changed)();
}
