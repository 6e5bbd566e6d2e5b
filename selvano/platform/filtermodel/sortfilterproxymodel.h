#pragma once

#include "platform/filtermodel/filter.h"

#include <QList>
#include <QQmlListProperty>
#include <QQmlParserStatus>
#include <QSortFilterProxyModel>
#include <QVariantMap>

namespace filtermodel {

// A list model showing the rows of its source model that every enabled filter passes, in the
// source's order. The rows are filtered again when a filter changes and, as Qt's proxy does,
// when the source's data changes, rows come and go or the source is reset. Writes go through
// to the source. Its own rows may be the source of another one.
class SortFilterProxyModel : public QSortFilterProxyModel, public QQmlParserStatus
{
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    Q_PROPERTY(QQmlListProperty<filtermodel::Filter> filters READ filterList)
    Q_CLASSINFO("DefaultProperty", "filters")

public:
    explicit SortFilterProxyModel(QObject *parent = nullptr);

    int count() const { return rowCount(); }
    QQmlListProperty<Filter> filterList();
    const QList<Filter *> &filters() const { return m_filters; }
    void appendFilter(Filter *filter);
    void clearFilters();

    // The row's data by role name; empty for a row that does not exist.
    Q_INVOKABLE QVariantMap get(int row) const;

    void classBegin() override;
    void componentComplete() override;

signals:
    void countChanged();

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;

private:
    void refilter();
    void updateCount();

    static void append(QQmlListProperty<Filter> *list, Filter *filter);
    static int countOf(QQmlListProperty<Filter> *list);
    static Filter *at(QQmlListProperty<Filter> *list, int index);
    static void clear(QQmlListProperty<Filter> *list);

    QList<Filter *> m_filters;  // all must pass, in declaration order (not owned)
    bool m_completed = true;    // false while QML builds the element: filtering waits for the end
    int m_lastCount = 0;        // the count last announced
};

} // namespace filtermodel
