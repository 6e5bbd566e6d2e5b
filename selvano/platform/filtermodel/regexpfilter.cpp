/*
 * Matches a row's text under one role against a pattern that is compiled again whenever the
 * pattern or the case option changes, so acceptsRow only runs the stored expression.
 */
#include "platform/filtermodel/regexpfilter.h"

namespace filtermodel {

RegExpFilter::RegExpFilter(QObject *parent)
    : Filter(parent)
{
}

void RegExpFilter::setRoleName(const QString &roleName)
{
    if (m_roleName == roleName)
        return;
    m_roleName = roleName;
    emit roleNameChanged();
    emit invalidated();
}

void RegExpFilter::setPattern(const QString &pattern)
{
    if (m_pattern == pattern)
        return;
    m_pattern = pattern;
    // Compiled before the signals, so a model filtering again on invalidated already uses the new
    // expression.
    compile();
    emit patternChanged();
    emit invalidated();
}

void RegExpFilter::setCaseSensitivity(Qt::CaseSensitivity caseSensitivity)
{
    if (m_caseSensitivity == caseSensitivity)
        return;
    m_caseSensitivity = caseSensitivity;
    compile();
    emit caseSensitivityChanged();
    emit invalidated();
}

void RegExpFilter::compile()
{
    const QRegularExpression::PatternOptions options =
        m_caseSensitivity == Qt::CaseInsensitive ? QRegularExpression::CaseInsensitiveOption
                                                 : QRegularExpression::NoPatternOption;
    m_expression = QRegularExpression(m_pattern, options);
    // An invalid pattern falls back to its escaped form: "a(b" then matches the literal text a(b.
    if (!m_expression.isValid())
        m_expression = QRegularExpression(QRegularExpression::escape(m_pattern), options);
}

bool RegExpFilter::acceptsRow(const QAbstractItemModel &source, int sourceRow) const
{
    if (m_pattern.isEmpty())
        return true;
    // With an unknown role the datum is invalid and its text empty, so only patterns that match
    // the empty string pass.
    return m_expression.match(roleData(source, sourceRow, m_roleName).toString()).hasMatch();
}

} // namespace filtermodel
