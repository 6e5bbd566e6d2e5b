#pragma once

#include <QObject>
#include <QVariant>

class QAbstractItemModel;

namespace filtermodel {

// One condition of a filtered list model. A disabled filter is left out; a change of any
// property makes its model filter again.
class Filter : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool enabled READ enabled WRITE setEnabled NOTIFY enabledChanged)

public:
    explicit Filter(QObject *parent = nullptr);

    bool enabled() const { return m_enabled; }
    void setEnabled(bool enabled);

    // Whether the source model's row passes (asked only of enabled filters).
    virtual bool acceptsRow(const QAbstractItemModel &source, int sourceRow) const = 0;

signals:
    void enabledChanged();
    // The rows this filter passes may have changed.
    void invalidated();

protected:
    // The source model's data of a row under a role given by name; invalid for an unknown name.
    static QVariant roleData(const QAbstractItemModel &source, int sourceRow, const QString &roleName);

private:
    bool m_enabled = true;  // disabled filters pass everything
};

} // namespace filtermodel
