#pragma once

#include "core/singleton.h"

#include <QObject>
#include <QString>
#include <QTranslator>

// Switches the interface between English (the source texts) and Portuguese at run time.
// QML texts that stay on screen append the always empty `locale`, so every such binding is
// re-evaluated, and re-translated, on each localeChanged.
class I18n : public QObject
{
    Q_OBJECT
    SELVANO_SINGLETON(I18n)

    Q_PROPERTY(QString locale READ locale WRITE setLocale NOTIFY localeChanged)

public:
    QString locale() const;
    void setLocale(const QString &locale);

public slots:
    void changeLocale(const QString &locale);

signals:
    void localeChanged();

private:
    I18n();

    QString m_locale;
    QTranslator m_translator;
};
