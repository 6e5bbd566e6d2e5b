// The Portuguese catalogue against the sources, and the language switch of the translations (the
// main window's texts are re-translated in test_i18nwindow.cpp, with the window tests).
#include "i18nfixture.h"

#include "core/i18n.h"
#include "startup.h"

#include <QCoreApplication>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

namespace {

// One message of a translation source file.
struct CatalogueEntry
{
    QString translation;
    bool unfinished = false;
};

// The messages of a translation source file, keyed by context and source text.
QMap<QPair<QString, QString>, CatalogueEntry> readCatalogue(const QString &path, QString *error)
{
    QMap<QPair<QString, QString>, CatalogueEntry> entries;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return entries;
    }
    QXmlStreamReader xml(&file);
    QString context;
    QString source;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (xml.name() == QLatin1String("name")) {
            context = xml.readElementText();
        } else if (xml.name() == QLatin1String("source")) {
            source = xml.readElementText();
        } else if (xml.name() == QLatin1String("translation")) {
            CatalogueEntry entry;
            entry.unfinished = xml.attributes().value(QLatin1String("type")) == QLatin1String("unfinished");
            entry.translation = xml.readElementText();
            entries.insert({context, source}, entry);
        }
    }
    if (xml.hasError())
        *error = xml.errorString();
    return entries;
}

// The program shows these English in Portuguese too.
const QPair<QString, QString> kStayEnglish[] = {
    {QStringLiteral("main"), QStringLiteral("Save settings")},
    {QStringLiteral("main"), QStringLiteral("Expand all")},
    {QStringLiteral("main"), QStringLiteral("Colspan all")},
};

} // namespace

// Every message of the Portuguese catalogue has its translation, and every text the QML and C++
// sources hand to qsTr / tr has its message (but for the few that stay English): a text added or
// changed without its Portuguese fails here, not on an operator's screen.
TEST(Catalogue, PortugueseCatalogueIsWholeAndCoversEveryTranslatedText)
{
    const QString catalogue = QString::fromUtf8(SELVANO_SOURCE_DIR "/translations/Selvano_pt_BR.ts");
    QString error;
    const auto entries = readCatalogue(catalogue, &error);
    ASSERT_TRUE(error.isEmpty()) << qPrintable(error);
    ASSERT_FALSE(entries.isEmpty());
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
        EXPECT_FALSE(it.value().unfinished) << qPrintable(it.key().first + ": " + it.key().second);
        EXPECT_FALSE(it.value().translation.trimmed().isEmpty()) << qPrintable(it.key().first + ": " + it.key().second);
    }

    // What lupdate finds in the program's sources (the tests' own texts aside).
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString found = dir.filePath(QStringLiteral("found.ts"));
    QProcess lupdate;
    lupdate.setWorkingDirectory(QString::fromUtf8(SELVANO_SOURCE_DIR));
    lupdate.setProcessChannelMode(QProcess::MergedChannels);
    lupdate.start(QString::fromUtf8(LUPDATE_PROGRAM),
                  {QStringLiteral("-silent"), QStringLiteral("-locations"), QStringLiteral("none"),
                   QStringLiteral("qml"), QStringLiteral("core"), QStringLiteral("platform"), QStringLiteral("objects"),
                   QStringLiteral("video"), QStringLiteral("gateway"), QStringLiteral("eslink"),
                   QStringLiteral("main.cpp"), QStringLiteral("startup.cpp"), QStringLiteral("-ts"), found});
    ASSERT_TRUE(lupdate.waitForFinished(60000));
    ASSERT_EQ(lupdate.exitCode(), 0) << lupdate.readAll().constData();
    const auto sources = readCatalogue(found, &error);
    ASSERT_TRUE(error.isEmpty()) << qPrintable(error);
    // The catalogue's own texts are among them: lupdate looked where the texts are.
    ASSERT_TRUE(sources.contains({QStringLiteral("WinLogin"), QStringLiteral("Remember credentials")}));
    for (const QPair<QString, QString> &english : kStayEnglish) {
        EXPECT_TRUE(sources.contains(english)) << qPrintable(english.first + ": " + english.second);
        EXPECT_FALSE(entries.contains(english)) << qPrintable(english.first + ": " + english.second);
    }
    for (auto it = sources.cbegin(); it != sources.cend(); ++it) {
        if (std::find(std::begin(kStayEnglish), std::end(kStayEnglish), it.key()) != std::end(kStayEnglish))
            continue;
        EXPECT_TRUE(entries.contains(it.key())) << "not in the catalogue: "
                                                << qPrintable(it.key().first + ": " + it.key().second);
    }
}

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
