#pragma once

#include "core/singleton.h"

#include <QAbstractListModel>

class LayoutsManager : public QAbstractListModel
{
    Q_OBJECT
    SELVANO_SINGLETON(LayoutsManager)

public:
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

private:
    LayoutsManager();
};
