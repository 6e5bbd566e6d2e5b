#include "video/repoconsumers.h"

SELVANO_SINGLETON_IMPL(RepoConsumers)

RepoConsumers::RepoConsumers()
    : QAbstractListModel(nullptr)
{
    SELVANO_SINGLETON_ATTACH();
}

int RepoConsumers::rowCount(const QModelIndex &parent) const
{
    Q_UNUSED(parent)
    return 0;
}

QVariant RepoConsumers::data(const QModelIndex &index, int role) const
{
    Q_UNUSED(index)
    Q_UNUSED(role)
    return {};
}
