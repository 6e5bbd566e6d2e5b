#include "core/i18n.h"

#include <QCoreApplication>
#include <QLocale>

SELVANO_SINGLETON_IMPL(I18n)

I18n::I18n()
    : QObject(nullptr)
{
    SELVANO_SINGLETON_ATTACH();
}

QString I18n::locale() const
{
    return m_locale;
}

void I18n::setLocale(const QString &locale)
{
    if (m_locale == locale)
        return;
    m_locale = locale;
    emit localeChanged();
}

void I18n::changeLocale(const QString &locale)
{
    // Removed first: the application would otherwise list the translator once per install, and a
    // later switch to English would leave a copy of the catalogue in force.
    QCoreApplication::removeTranslator(&m_translator);
    if (m_translator.load(QLocale(locale), QStringLiteral("Selvano"), QStringLiteral("_"), QStringLiteral(":/")))
        QCoreApplication::installTranslator(&m_translator);
    emit localeChanged();
}
