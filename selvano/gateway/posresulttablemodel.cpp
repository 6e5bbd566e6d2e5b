#include "gateway/posresulttablemodel.h"

SELVANO_SINGLETON_IMPL(PosResultTableModel)

PosResultTableModel::PosResultTableModel()
    : QAbstractTableModel(nullptr)
{
    SELVANO_SINGLETON_ATTACH();
}

int PosResultTableModel::rowCount(const QModelIndex &parent) const
{
    Q_UNUSED(parent)
    return 0;
}

QVariant PosResultTableModel::data(const QModelIndex &index, int role) const
{
    Q_UNUSED(index)
    Q_UNUSED(role)
    return {};
}

int PosResultTableModel::columnCount(const QModelIndex &parent) const
{
    Q_UNUSED(parent)
    return 0;
}
