#pragma once

#include "platform/filtermodel/filter.h"

#include <QRegularExpression>
#include <QString>

namespace filtermodel {

// Passes the rows whose role's text the pattern matches somewhere; an empty pattern passes every
// row. A pattern that is no valid expression (an operator half-way through typing one) is
// matched as plain text.
class RegExpFilter : public Filter
{
    Q_OBJECT
    Q_PROPERTY(QString roleName READ roleName WRITE setRoleName NOTIFY roleNameChanged)
    Q_PROPERTY(QString pattern READ pattern WRITE setPattern NOTIFY patternChanged)
    Q_PROPERTY(Qt::CaseSensitivity caseSensitivity READ caseSensitivity WRITE setCaseSensitivity NOTIFY
                   caseSensitivityChanged)

public:
    explicit RegExpFilter(QObject *parent = nullptr);

    QString roleName() const { return m_roleName; }
    void setRoleName(const QString &roleName);
    QString pattern() const { return m_pattern; }
    void setPattern(const QString &pattern);
    Qt::CaseSensitivity caseSensitivity() const { return m_caseSensitivity; }
    void setCaseSensitivity(Qt::CaseSensitivity caseSensitivity);

    bool acceptsRow(const QAbstractItemModel &source, int sourceRow) const override;

signals:
    void roleNameChanged();
    void patternChanged();
    void caseSensitivityChanged();

private:
    void compile();

    QString m_roleName;                                    // the role whose text is matched
    QString m_pattern;                                     // as the user gave it
    Qt::CaseSensitivity m_caseSensitivity = Qt::CaseSensitive;
    QRegularExpression m_expression;                       // the pattern compiled with the case option
};

} // namespace filtermodel
