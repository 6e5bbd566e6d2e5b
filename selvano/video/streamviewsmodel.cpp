/*
 * Shows one stream's views by keeping the source rows that hold them, ascending, in m_rows and
 * forwarding every read to RepoConsumers at the mapped row. Source resets rebuild m_rows
 * wholesale, source insertions append this stream's new rows, and source data changes are
 * translated row by row into this list's positions.
 */
#include "video/streamviewsmodel.h"

#include "core/softassert.h"
#include "video/repoconsumers.h"

#include <algorithm>

StreamViewsModel::StreamViewsModel(QObject *parent)
    : QAbstractListModel(parent)
    , m_source(RepoConsumers::instance())
{
    SOFT_ASSERT_OR_RETURN_VOID(m_source != nullptr);
    // Begins its own reset as soon as the source does, so that no view reads m_rows while they
    // still name rows of the list being emptied.
    connect(m_source, &QAbstractItemModel::modelAboutToBeReset, this, [this] {
        m_sourceResetting = true;
        beginResetModel();
    });
    connect(m_source, &QAbstractItemModel::modelReset, this, [this] {
        // A list made during the source's reset saw only its end.
        if (!m_sourceResetting)
            beginResetModel();
        m_sourceResetting = false;
        const int before = m_rows.size();
        // After the source's reset its rows are all new, so the stream's rows are read again
        // rather than adjusted.
        m_rows = m_source->rowsOfStream(m_streamId);
        endResetModel();
        if (m_rows.size() != before)
            emit countChanged();
    });
    connect(m_source, &QAbstractItemModel::rowsInserted, this, &StreamViewsModel::sourceRowsInserted);
    connect(m_source, &QAbstractItemModel::dataChanged, this, &StreamViewsModel::sourceDataChanged);
}

void StreamViewsModel::setStreamId(const QString &id)
{
    if (id == m_streamId)
        return;
    m_streamId = id;
    reload();
    emit streamIdChanged();
}

void StreamViewsModel::reload()
{
    const int before = m_rows.size();
    beginResetModel();
    m_rows = m_source != nullptr ? m_source->rowsOfStream(m_streamId) : QVector<int>();
    endResetModel();
    if (m_rows.size() != before)
        emit countChanged();
}

void StreamViewsModel::sourceRowsInserted()
{
    // Views are only ever added after the others: the stream's new rows, if any, follow its old ones.
    const QVector<int> rows = m_source->rowsOfStream(m_streamId);
    // Equal sizes mean the inserted rows belong to other streams: nothing changes here.
    if (rows.size() == m_rows.size())
        return;
    SOFT_ASSERT_OR_RETURN_VOID(rows.size() > m_rows.size());
    // The source only appends rows, so any new row of this stream comes after every row already
    // listed; e.g. from 2 rows to 3 inserts position 2.
    beginInsertRows(QModelIndex(), m_rows.size(), rows.size() - 1);
    m_rows = rows;
    endInsertRows();
    emit countChanged();
}

void StreamViewsModel::sourceDataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight,
                                         const QVector<int> &roles)
{
    for (int row = topLeft.row(); row <= bottomRight.row(); ++row) {
        // A binary search, valid because m_rows is ascending: with m_rows {2, 5, 9}, source row 5
        // is found at position 1, and row 6 is skipped.
        const auto at = std::lower_bound(m_rows.cbegin(), m_rows.cend(), row);
        if (at != m_rows.cend() && *at == row) {
            const QModelIndex idx = index(int(at - m_rows.cbegin()));
            emit dataChanged(idx, idx, roles);
        }
    }
}

int StreamViewsModel::rowCount(const QModelIndex &parent) const
{
    // A list: items have no children.
    if (parent.isValid())
        return 0;
    return m_rows.size();
}

QVariant StreamViewsModel::data(const QModelIndex &index, int role) const
{
    const int row = index.row();
    SOFT_ASSERT_OR_RETURN(row >= 0 && row < m_rows.size() && m_source != nullptr, QVariant());
    // m_rows[row] is this list's position turned into the source's row.
    return m_source->data(m_source->index(m_rows[row]), role);
}

QHash<int, QByteArray> StreamViewsModel::roleNames() const
{
    return m_source != nullptr ? m_source->roleNames() : QHash<int, QByteArray>();
}
