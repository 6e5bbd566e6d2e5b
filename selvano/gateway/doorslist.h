#pragma once

#include "core/singleton.h"

#include <QAbstractListModel>

class DoorsList : public QAbstractListModel
{
    Q_OBJECT
    SELVANO_SINGLETON(DoorsList)

public:
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    // Asks for the door list to be loaded on the GUI thread; safe from any thread.
    void scheduleLoad();

public slots:
    void loadDoors();

private:
    DoorsList();
};
