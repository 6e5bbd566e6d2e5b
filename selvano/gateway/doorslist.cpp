#include "gateway/doorslist.h"

#include "core/guithread.h"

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
    GuiThread::post(this, [this] { loadDoors(); });
}

void DoorsList::loadDoors()
{
}
