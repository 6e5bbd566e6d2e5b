#pragma once

#include "core/singleton.h"
#include "gateway/postresult.h"

#include <QAbstractTableModel>
#include <QList>

#include <memory>

// The point-of-sale search hits, in order of arrival. GUI thread only.
class PosResultTableModel : public QAbstractTableModel
{
    Q_OBJECT
    SELVANO_SINGLETON(PosResultTableModel)

public:
    enum Columns { Col_Text = 0, Col_Start, Col_End, Col_Serial, Col_Count };
    enum Roles { StrmSerialRole = Qt::UserRole + 1, ChkStartRole, ChkEndRole };

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    void addResult(const std::shared_ptr<PostResult> &result);
    // Appends the hits of one answer in one insertion.
    void addResults(const QList<std::shared_ptr<PostResult>> &results);
    void clear();

private:
    PosResultTableModel();

    QList<std::shared_ptr<PostResult>> m_results;  // in order of arrival
};
