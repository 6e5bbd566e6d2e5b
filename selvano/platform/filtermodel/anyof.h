#pragma once

#include "platform/filtermodel/filter.h"

#include <QList>
#include <QQmlListProperty>

namespace filtermodel {

// Passes a row when one of its enabled filters passes it; with no enabled filter it passes no row.
class AnyOf : public Filter
{
    Q_OBJECT
    Q_PROPERTY(QQmlListProperty<filtermodel::Filter> filters READ filterList)
    Q_CLASSINFO("DefaultProperty", "filters")

public:
    explicit AnyOf(QObject *parent = nullptr);

    QQmlListProperty<Filter> filterList();
    const QList<Filter *> &filters() const { return m_filters; }
    void appendFilter(Filter *filter);
    void clearFilters();

    bool acceptsRow(const QAbstractItemModel &source, int sourceRow) const override;

private:
    static void append(QQmlListProperty<Filter> *list, Filter *filter);
    static int count(QQmlListProperty<Filter> *list);
    static Filter *at(QQmlListProperty<Filter> *list, int index);
    static void clear(QQmlListProperty<Filter> *list);

    QList<Filter *> m_filters;  // the alternatives, in declaration order (not owned)
};

} // namespace filtermodel
