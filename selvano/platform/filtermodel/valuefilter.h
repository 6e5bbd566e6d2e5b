#pragma once

#include "platform/filtermodel/filter.h"

#include <QString>
#include <QVariant>

namespace filtermodel {

// Passes the rows whose role holds the value. An enumeration from the model equals the number
// QML gives for it.
class ValueFilter : public Filter
{
    Q_OBJECT
    Q_PROPERTY(QString roleName READ roleName WRITE setRoleName NOTIFY roleNameChanged)
    Q_PROPERTY(QVariant value READ value WRITE setValue NOTIFY valueChanged)

public:
    explicit ValueFilter(QObject *parent = nullptr);

    QString roleName() const { return m_roleName; }
    void setRoleName(const QString &roleName);
    QVariant value() const { return m_value; }
    void setValue(const QVariant &value);

    bool acceptsRow(const QAbstractItemModel &source, int sourceRow) const override;

    // Equality of a model's datum and a filter's value.
    static bool sameValue(const QVariant &datum, const QVariant &value);

signals:
    void roleNameChanged();
    void valueChanged();

private:
    QString m_roleName;  // the role compared
    QVariant m_value;    // the value a row must hold
};

} // namespace filtermodel
