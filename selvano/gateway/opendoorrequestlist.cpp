#include "gateway/opendoorrequestlist.h"

SELVANO_SINGLETON_IMPL(OpenDoorRequestList)

OpenDoorRequestList::OpenDoorRequestList()
    : QAbstractListModel(nullptr)
{
    SELVANO_SINGLETON_ATTACH();
}

int OpenDoorRequestList::rowCount(const QModelIndex &parent) const
{
    Q_UNUSED(parent)
    return 0;
}

QVariant OpenDoorRequestList::data(const QModelIndex &index, int role) const
{
    Q_UNUSED(index)
    Q_UNUSED(role)
    return {};
}
