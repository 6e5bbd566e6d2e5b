// The language switch re-translates the QML's texts without restarting.
#include "core/i18n.h"
#include "startup.h"

#include <QCoreApplication>
#include <QQmlApplicationEngine>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

class I18nTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        createSingletons();
        registerQmlModule();
        registerFilterModelKit();
    }
    static I18n *i18n() { return I18n::instance(); }
};

} // namespace

TEST_F(I18nTest, CatalogueIsInTheResources)
{
    i18n()->changeLocale(QStringLiteral("pt_BR"));
    EXPECT_EQ(QCoreApplication::translate("main", "Quit"), "Sair");
    i18n()->changeLocale(QStringLiteral("en_US"));
    EXPECT_EQ(QCoreApplication::translate("main", "Quit"), "Quit");
}

TEST_F(I18nTest, UnknownCodeFallsBackToEnglish)
{
    i18n()->changeLocale(QStringLiteral("pt_BR"));
    i18n()->changeLocale(QStringLiteral("de_DE"));
    EXPECT_EQ(QCoreApplication::translate("main", "Quit"), "Quit");
}

TEST_F(I18nTest, SwitchRetranslatesTheMainWindowBackAndForth)
{
    QQmlApplicationEngine engine;
    engine.load(QUrl(QStringLiteral("qrc:/main.qml")));
    ASSERT_EQ(engine.rootObjects().size(), 1);
    QObject *menu = engine.rootObjects().first()->findChild<QObject *>(QStringLiteral("menuApplication"));
    QObject *quit = engine.rootObjects().first()->findChild<QObject *>(QStringLiteral("menuItemQuit"));
    ASSERT_NE(menu, nullptr);
    ASSERT_NE(quit, nullptr);

    QSignalSpy spy(i18n(), &I18n::localeChanged);
    EXPECT_EQ(menu->property("title").toString(), "Application");
    const struct {
        const char *code;
        const char *title;
        const char *quit;
    } steps[] = {
        {"pt_BR", "Aplicação", "Sair"}, {"en_US", "Application", "Quit"},
        {"pt_BR", "Aplicação", "Sair"}, {"pt_BR", "Aplicação", "Sair"},
        {"en_US", "Application", "Quit"},
    };
    for (const auto &step : steps) {
        i18n()->changeLocale(QString::fromLatin1(step.code));
        EXPECT_EQ(menu->property("title").toString(), QString::fromUtf8(step.title)) << step.code;
        EXPECT_EQ(quit->property("text").toString(), QString::fromUtf8(step.quit)) << step.code;
        EXPECT_EQ(i18n()->locale(), "");
    }
    EXPECT_EQ(spy.count(), 5);
}
