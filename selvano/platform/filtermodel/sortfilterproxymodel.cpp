/*
 * Filters a source model by a QML list of Filter objects that must all pass, filtering again
 * whenever one of them emits invalidated. Filtering waits while QML builds the element: classBegin
 * clears m_completed, and componentComplete sets it and filters once, so property assignments in
 * between cost nothing. The count property follows the proxy's own row changes and is announced
 * only when the number really moves.
 */
#include "platform/filtermodel/sortfilterproxymodel.h"

namespace filtermodel {

SortFilterProxyModel::SortFilterProxyModel(QObject *parent)
    : QSortFilterProxyModel(parent)
{
    // With dynamic filtering the proxy filters rows again on its own when the source's data
    // changes.
    setDynamicSortFilter(true);
    // Any of these changes of the proxy's rows may change count; updateCount decides whether it
    // did.
    connect(this, &QAbstractItemModel::rowsInserted, this, &SortFilterProxyModel::updateCount);
    connect(this, &QAbstractItemModel::rowsRemoved, this, &SortFilterProxyModel::updateCount);
    connect(this, &QAbstractItemModel::modelReset, this, &SortFilterProxyModel::updateCount);
    connect(this, &QAbstractItemModel::layoutChanged, this, &SortFilterProxyModel::updateCount);
}

QQmlListProperty<Filter> SortFilterProxyModel::filterList()
{
    return QQmlListProperty<Filter>(this, this, &SortFilterProxyModel::append, &SortFilterProxyModel::countOf,
                                    &SortFilterProxyModel::at, &SortFilterProxyModel::clear);
}

void SortFilterProxyModel::appendFilter(Filter *filter)
{
    if (!filter)
        return;
    m_filters.append(filter);
    connect(filter, &Filter::invalidated, this, &SortFilterProxyModel::refilter);
    // Removing a destroyed filter and filtering again keeps filterAcceptsRow from using a dangling
    // pointer and brings back rows it had hidden.
    connect(filter, &QObject::destroyed, this, [this, filter] {
        m_filters.removeAll(filter);
        refilter();
    });
    refilter();
}

void SortFilterProxyModel::clearFilters()
{
    for (Filter *filter : qAsConst(m_filters))
        disconnect(filter, nullptr, this, nullptr);
    m_filters.clear();
    refilter();
}

QVariantMap SortFilterProxyModel::get(int row) const
{
    QVariantMap map;
    // rowCount is the proxy's, so row counts the filtered rows, not the source's.
    if (row < 0 || row >= rowCount())
        return map;
    const QModelIndex idx = index(row, 0);
    const QHash<int, QByteArray> roles = roleNames();
    for (auto it = roles.constBegin(); it != roles.constEnd(); ++it)
        map.insert(QString::fromUtf8(it.value()), data(idx, it.key()));
    return map;
}

void SortFilterProxyModel::classBegin()
{
    m_completed = false;
}

void SortFilterProxyModel::componentComplete()
{
    m_completed = true;
    refilter();
}

bool SortFilterProxyModel::filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const
{
    const QAbstractItemModel *source = sourceModel();
    // Without a source, or for child rows of a tree, every row passes: filters only see top-level
    // rows. An empty filter list passes every row.
    if (!source || sourceParent.isValid())
        return true;
    for (const Filter *filter : m_filters) {
        if (filter->enabled() && !filter->acceptsRow(*source, sourceRow))
            return false;
    }
    return true;
}

void SortFilterProxyModel::refilter()
{
    if (!m_completed)
        return;
    invalidateFilter();
    updateCount();
}

void SortFilterProxyModel::updateCount()
{
    const int now = rowCount();
    // Starting from 0, a model that stays empty never emits countChanged.
    if (now == m_lastCount)
        return;
    m_lastCount = now;
    emit countChanged();
}

void SortFilterProxyModel::append(QQmlListProperty<Filter> *list, Filter *filter)
{
    static_cast<SortFilterProxyModel *>(list->data)->appendFilter(filter);
}

int SortFilterProxyModel::countOf(QQmlListProperty<Filter> *list)
{
    return static_cast<SortFilterProxyModel *>(list->data)->m_filters.size();
}

Filter *SortFilterProxyModel::at(QQmlListProperty<Filter> *list, int index)
{
    return static_cast<SortFilterProxyModel *>(list->data)->m_filters.value(index);
}

void SortFilterProxyModel::clear(QQmlListProperty<Filter> *list)
{
    static_cast<SortFilterProxyModel *>(list->data)->clearFilters();
}

} // namespace filtermodel
