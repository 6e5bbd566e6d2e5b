/*
 * Holds the enabled switch every filter shares, announcing each real change as both enabledChanged
 * and invalidated, and looks up a row's data by role name for subclasses.
 */
#include "platform/filtermodel/filter.h"

#include <QAbstractItemModel>

namespace filtermodel {

Filter::Filter(QObject *parent)
    : QObject(parent)
{
}

void Filter::setEnabled(bool enabled)
{
    if (m_enabled == enabled)
        return;
    m_enabled = enabled;
    emit enabledChanged();
    emit invalidated();
}

QVariant Filter::roleData(const QAbstractItemModel &source, int sourceRow, const QString &roleName)
{
    const QByteArray name = roleName.toUtf8();
    const QHash<int, QByteArray> roles = source.roleNames();
    // Linear search of the source's role names; the first match is read from column 0.
    for (auto it = roles.constBegin(); it != roles.constEnd(); ++it) {
        if (it.value() == name)
            return source.data(source.index(sourceRow, 0), it.key());
    }
    return QVariant();
}

} // namespace filtermodel
