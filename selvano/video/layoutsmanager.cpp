#include "video/layoutsmanager.h"

SELVANO_SINGLETON_IMPL(LayoutsManager)

LayoutsManager::LayoutsManager()
    : QAbstractListModel(nullptr)
{
    SELVANO_SINGLETON_ATTACH();
}

int LayoutsManager::rowCount(const QModelIndex &parent) const
{
    Q_UNUSED(parent)
    return 0;
}

QVariant LayoutsManager::data(const QModelIndex &index, int role) const
{
    Q_UNUSED(index)
    Q_UNUSED(role)
    return {};
}
