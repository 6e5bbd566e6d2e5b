/*
 * Exposes the point-of-sale search hits as a four-column table for the page, holding shared
 * pointers to them in order of arrival. Rows are only appended at the end or all cleared at once.
 */
#include "gateway/posresulttablemodel.h"

#include "core/peertext.h"

#include <QDebug>
#include <QLocale>

SELVANO_SINGLETON_IMPL(PosResultTableModel)

PosResultTableModel::PosResultTableModel()
    : QAbstractTableModel(nullptr)
{
    SELVANO_SINGLETON_ATTACH();
}

int PosResultTableModel::rowCount(const QModelIndex &parent) const
{
    Q_UNUSED(parent)
    return m_results.size();
}

int PosResultTableModel::columnCount(const QModelIndex &parent) const
{
    Q_UNUSED(parent)
    return Col_Count;
}

QVariant PosResultTableModel::data(const QModelIndex &index, int role) const
{
    SOFT_ASSERT_OR_RETURN(index.row() >= 0 && index.row() < m_results.size(), QVariant());
    SOFT_ASSERT_OR_RETURN(index.column() >= 0 && index.column() < Col_Count, QVariant());
    const PostResult &hit = *m_results.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        switch (index.column()) {
        case Col_Text:
            // The hit's free text is passed through neutraliseDisplayControls before it is shown.
            return neutraliseDisplayControls(hit.posText);
        case Col_Start:
            return QLocale::system().toString(hit.createdAt, QLocale::ShortFormat);
        case Col_End:
            return QLocale::system().toString(hit.finishedAt, QLocale::ShortFormat);
        case Col_Serial:
            return hit.strmSerial;
        }
        break;
    // The custom roles ignore the column and give the raw serial and QDateTime values, for the
    // page to use rather than show.
    case StrmSerialRole:
        return hit.strmSerial;
    case ChkStartRole:
        return hit.createdAt;
    case ChkEndRole:
        return hit.finishedAt;
    default:
        break;
    }
    // Reached for any role other than those handled above.
    qWarning() << "Should not reach";
    return {};
}

QHash<int, QByteArray> PosResultTableModel::roleNames() const
{
    return {{Qt::DisplayRole, "display"}, {StrmSerialRole, "tblStrmSerial"}, {ChkStartRole, "tblChkStart"},
            {ChkEndRole, "tblChkEnd"}};
}

void PosResultTableModel::addResult(const std::shared_ptr<PostResult> &result)
{
    SOFT_ASSERT_OR_RETURN_VOID(result);
    beginInsertRows(QModelIndex(), m_results.size(), m_results.size());
    m_results.append(result);
    endInsertRows();
}

void PosResultTableModel::addResults(const QList<std::shared_ptr<PostResult>> &results)
{
    // An empty batch must not call beginInsertRows, whose last row would then come before its
    // first.
    if (results.isEmpty())
        return;
    // Example: 3 rows plus 2 hits insert rows 3 to 4.
    beginInsertRows(QModelIndex(), m_results.size(), m_results.size() + results.size() - 1);
    m_results.append(results);
    endInsertRows();
}

void PosResultTableModel::clear()
{
    beginResetModel();
    m_results.clear();
    endResetModel();
}
