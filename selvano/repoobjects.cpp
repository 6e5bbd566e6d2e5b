/*
 * Singleton list model that attaches itself when constructed and always reports zero rows and
 * empty data for every index.
 */
#include "repoobjects.h"

SELVANO_SINGLETON_IMPL(RepoObjects)

RepoObjects::RepoObjects()
    : QAbstractListModel(nullptr)
{
    SELVANO_SINGLETON_ATTACH();
}

int RepoObjects::rowCount(const QModelIndex &parent) const
{
    Q_UNUSED(parent)
    return 0;
}

QVariant RepoObjects::data(const QModelIndex &index, int role) const
{
    Q_UNUSED(index)
    Q_UNUSED(role)
    return {};
}
