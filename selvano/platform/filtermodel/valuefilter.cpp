/*
 * Keeps one role name and one value and passes the rows whose datum equals the value, comparing
 * two numbers by their numeric value rather than their exact type. A value set from JavaScript is
 * unwrapped from QJSValue first, so comparisons see a plain variant.
 */
#include "platform/filtermodel/valuefilter.h"

#include <QJSValue>
#include <QMetaType>

namespace filtermodel {

namespace {

bool isInteger(const QVariant &v)
{
    switch (v.userType()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
        return true;
    default:
        // Enumerations declared to the meta-object system convert to their number.
        return QMetaType::typeFlags(v.userType()).testFlag(QMetaType::IsEnumeration);
    }
}

bool isNumber(const QVariant &v)
{
    const int type = v.userType();
    return isInteger(v) || type == QMetaType::Double || type == QMetaType::Float;
}

} // namespace

ValueFilter::ValueFilter(QObject *parent)
    : Filter(parent)
{
}

void ValueFilter::setRoleName(const QString &roleName)
{
    if (m_roleName == roleName)
        return;
    m_roleName = roleName;
    emit roleNameChanged();
    emit invalidated();
}

void ValueFilter::setValue(const QVariant &value)
{
    // A value written from JavaScript may arrive wrapped; compare its plain form.
    const QVariant plain = value.userType() == qMetaTypeId<QJSValue>() ? value.value<QJSValue>().toVariant() : value;
    // The type is compared as well, so a value equal to the old one but of another type is still
    // stored and announced.
    if (m_value == plain && m_value.userType() == plain.userType())
        return;
    m_value = plain;
    emit valueChanged();
    emit invalidated();
}

bool ValueFilter::sameValue(const QVariant &datum, const QVariant &value)
{
    if (isNumber(datum) && isNumber(value)) {
        // Two integers compare as 64-bit numbers, which keeps large values apart that doubles
        // would merge; with a Double or Float on either side both become doubles, so the int 2
        // equals 2.0. An enumeration holding 3 counts as an integer and equals an int 3.
        if (isInteger(datum) && isInteger(value))
            return datum.toLongLong() == value.toLongLong();
        return datum.toDouble() == value.toDouble();
    }
    return datum == value;
}

bool ValueFilter::acceptsRow(const QAbstractItemModel &source, int sourceRow) const
{
    return sameValue(roleData(source, sourceRow, m_roleName), m_value);
}

} // namespace filtermodel
