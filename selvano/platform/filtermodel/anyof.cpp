/*
 * Combines filters with "or": a row passes when an enabled child passes it, so with no enabled
 * child no row passes. QML fills the filters list through static callbacks that forward to
 * appendFilter and clearFilters. Each child's invalidated signal is relayed as this filter's own,
 * so the model holding it filters again.
 */
#include "platform/filtermodel/anyof.h"

namespace filtermodel {

AnyOf::AnyOf(QObject *parent)
    : Filter(parent)
{
}

QQmlListProperty<Filter> AnyOf::filterList()
{
    return QQmlListProperty<Filter>(this, this, &AnyOf::append, &AnyOf::count, &AnyOf::at, &AnyOf::clear);
}

void AnyOf::appendFilter(Filter *filter)
{
    if (!filter)
        return;
    m_filters.append(filter);
    connect(filter, &Filter::invalidated, this, &Filter::invalidated);
    // A destroyed child leaves the list, so acceptsRow never reaches a dangling pointer.
    connect(filter, &QObject::destroyed, this, [this, filter] {
        m_filters.removeAll(filter);
        emit invalidated();
    });
    emit invalidated();
}

void AnyOf::clearFilters()
{
    // Every link is cut, the destroyed handler too, so a child deleted later announces nothing
    // here.
    for (Filter *filter : qAsConst(m_filters))
        disconnect(filter, nullptr, this, nullptr);
    m_filters.clear();
    emit invalidated();
}

bool AnyOf::acceptsRow(const QAbstractItemModel &source, int sourceRow) const
{
    for (const Filter *filter : m_filters) {
        if (filter->enabled() && filter->acceptsRow(source, sourceRow))
            return true;
    }
    return false;
}

void AnyOf::append(QQmlListProperty<Filter> *list, Filter *filter)
{
    static_cast<AnyOf *>(list->data)->appendFilter(filter);
}

int AnyOf::count(QQmlListProperty<Filter> *list)
{
    return static_cast<AnyOf *>(list->data)->m_filters.size();
}

Filter *AnyOf::at(QQmlListProperty<Filter> *list, int index)
{
    return static_cast<AnyOf *>(list->data)->m_filters.value(index);
}

void AnyOf::clear(QQmlListProperty<Filter> *list)
{
    static_cast<AnyOf *>(list->data)->clearFilters();
}

} // namespace filtermodel
