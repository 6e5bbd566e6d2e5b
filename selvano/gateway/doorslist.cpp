#include "gateway/doorslist.h"

#include <QCoreApplication>

SELVANO_SINGLETON_IMPL(DoorsList)

DoorsList::DoorsList()
    : QAbstractListModel(nullptr)
{
    SELVANO_SINGLETON_ATTACH();
}

int DoorsList::rowCount(const QModelIndex &parent) const
{
    Q_UNUSED(parent)
    return 0;
}

QVariant DoorsList::data(const QModelIndex &index, int role) const
{
    Q_UNUSED(index)
    Q_UNUSED(role)
    return {};
}

void DoorsList::scheduleLoad()
{
    QMetaObject::invokeMethod(QCoreApplication::instance(), [this] { loadDoors(); }, Qt::AutoConnection);
}

void DoorsList::loadDoors()
{
}
