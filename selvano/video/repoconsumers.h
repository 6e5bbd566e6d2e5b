#pragma once

#include "core/singleton.h"

#include <QAbstractListModel>

class RepoConsumers : public QAbstractListModel
{
    Q_OBJECT
    SELVANO_SINGLETON(RepoConsumers)

public:
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

private:
    RepoConsumers();
};
