#pragma once

#include "core/singleton.h"

#include <QAbstractTableModel>

class PosResultTableModel : public QAbstractTableModel
{
    Q_OBJECT
    SELVANO_SINGLETON(PosResultTableModel)

public:
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

private:
    PosResultTableModel();
};
