// The layouts: the layouts file read into cells, the stored choices attached by position, and the
// model the layout pages read and write.
#include "messagecapture.h"
#include "namedpipe.h"

#include "core/appsettings.h"
#include "core/utils.h"
#include "objects/localdatabase.h"
#include "video/layoutsmanager.h"

#include <QAbstractItemModelTester>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace {

struct Shape {
    QString name;
    int rows, cols, colspan, rowspan;
};

struct CellRow {
    QString name;
    int rows, cols, colspan, rowspan;
    QString serial, view;
};

class LayoutsTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        Utils::create();
        AppSettings::create();
        LayoutsManager::create();
    }

    void SetUp() override
    {
        ASSERT_TRUE(m_work.isValid());
        m_oldCwd = QDir::currentPath();
        // The layouts file is a name relative to the working directory.
        ASSERT_TRUE(QDir::setCurrent(m_work.path()));
        storeChoices(QString());
    }
    void TearDown() override { QDir::setCurrent(m_oldCwd); }

    // Makes the local store anew with these layout rows (SQL values), as a start of the program does.
    void storeChoices(const QString &values)
    {
        const QString file = Utils::instance()->appDataDir() + "/objects.data";
        QFile::remove(file);
        QDir().mkpath(Utils::instance()->appDataDir());
        QString sql = "CREATE TABLE layouts (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT, serialStream TEXT, "
                      "viewName TEXT, numRows INTEGER, numCols INTEGER, rowspan INTEGER, colspan INTEGER);";
        if (!values.isEmpty())
            sql += "INSERT INTO layouts(name, serialStream, viewName) VALUES " + values + ";";
        QProcess p;
        p.start("sqlite3", {"-batch", file, sql});
        ASSERT_TRUE(p.waitForFinished(30000));
        ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
        static bool created = false;
        if (created)
            LocalDatabase::destroy();
        created = true;
        LocalDatabase::create();
    }

    void writeLayouts(const QByteArray &text)
    {
        QFile f(m_work.filePath("layouts.txt"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
    }

    static QList<CellRow> rows()
    {
        LayoutsManager *m = LayoutsManager::instance();
        QList<CellRow> out;
        for (int r = 0; r < m->rowCount(); ++r) {
            const QModelIndex i = m->index(r);
            out.append({i.data(257).toString(), i.data(260).toInt(), i.data(261).toInt(), i.data(262).toInt(),
                        i.data(263).toInt(), i.data(258).toString(), i.data(259).toString()});
        }
        return out;
    }

    QTemporaryDir m_work;
    QString m_oldCwd;
};

} // namespace

TEST_F(LayoutsTest, FileIsReadIntoNamesCountsAndCells)
{
    struct Case {
        const char *name;
        QByteArray file;
        QStringList names;
        QList<Shape> cells;
        QStringList logged;  // soft-assertion texts expected in the log
    };
    const Case cases[] = {
        {"two blocks", "A\n1 1\n1 1\nB\n2 2\n1 1\n1 1\n1 1\n1 1\n", {"A", "B"},
         {{"A", 1, 1, 1, 1}, {"B", 2, 2, 1, 1}, {"B", 2, 2, 1, 1}, {"B", 2, 2, 1, 1}, {"B", 2, 2, 1, 1}}, {}},
        {"blank lines and spaces anywhere", "\n\n  Big one  \n\n 2 3 \n2 2\n\n 1 1\n1 1  \n\n\n", {"Big one"},
         {{"Big one", 2, 3, 2, 2}, {"Big one", 2, 3, 1, 1}, {"Big one", 2, 3, 1, 1}}, {}},
        {"overshooting cell ends the block", "W\n2 2\n1 1\n2 2\nN\n1 1\n1 1\n", {"W", "N"},
         {{"W", 2, 2, 1, 1}, {"W", 2, 2, 2, 2}, {"N", 1, 1, 1, 1}}, {"totalCels <= numRows * numCols"}},
        {"file ends inside a layout", "A\n2 2\n1 1\n1 1\n", {"A"}, {{"A", 2, 2, 1, 1}, {"A", 2, 2, 1, 1}}, {}},
        // A size line with two spaces reads its column count as 0: that layout cannot be drawn and
        // is left out, the next one is read.
        {"two spaces in a size line", "Bad\n2  2\n1 1\nGood\n1 1\n1 1\n", {"Good"}, {{"Good", 1, 1, 1, 1}},
         {"list.size() == 2", "partAt(list, 1) > 0"}},
        {"a cell of no span", "Bad\n1 2\n0 1\n1 1\n1 1\n", {}, {}, {"partAt(list, 0) > 0"}},
        {"empty file", "", {}, {}, {}},
    };
    LayoutsManager *m = LayoutsManager::instance();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        writeLayouts(c.file);
        MessageCapture log;
        QAbstractItemModelTester tester(m, QAbstractItemModelTester::FailureReportingMode::Warning);
        m->loadLayouts();
        EXPECT_EQ(m->names(), c.names);
        const QList<CellRow> got = rows();
        ASSERT_EQ(got.size(), c.cells.size());
        for (int i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].name, c.cells[i].name) << i;
            EXPECT_EQ(got[i].rows, c.cells[i].rows) << i;
            EXPECT_EQ(got[i].cols, c.cells[i].cols) << i;
            EXPECT_EQ(got[i].colspan, c.cells[i].colspan) << i;
            EXPECT_EQ(got[i].rowspan, c.cells[i].rowspan) << i;
        }
        for (const QString &text : c.logged)
            EXPECT_FALSE(log.matching("ASSERTION FAILED:").filter(text).isEmpty()) << text.toStdString();
        if (c.logged.isEmpty()) {
            EXPECT_TRUE(log.matching("ASSERTION FAILED:").isEmpty()) << log.messages().join('\n').toStdString();
        }
        EXPECT_TRUE(log.matching("FAIL!").isEmpty()) << log.matching("FAIL!").join('\n').toStdString();
    }
    writeLayouts("A\n1 1\n1 1\nB\n2 3\n1 1\n1 1\n1 1\n1 1\n1 1\n1 1\n");
    m->loadLayouts();
    EXPECT_EQ(m->layoutRowsByName("B"), 2);
    EXPECT_EQ(m->layoutColsByName("B"), 3);
    EXPECT_EQ(m->layoutColsByName("A"), 1);
    MessageCapture log;
    EXPECT_EQ(m->layoutColsByName("C"), 0);
    EXPECT_EQ(m->layoutRowsByName("C"), 0);
    EXPECT_EQ(log.matching("m_numColsByName.contains(name)").size(), 1);
    EXPECT_EQ(log.matching("m_numRowsByName.contains(name)").size(), 1);
}

// A block that cannot be drawn is left out whole, up to the next layout name, and the Layouts tab
// is told which, why and where; the layouts around it are read as usual.
TEST_F(LayoutsTest, BrokenBlocksAreLeftOutWholeAndTold)
{
    struct Case {
        const char *name;
        QByteArray file;
        QStringList names;
        int cells;
        QStringList told;  // texts each problem must hold, one problem each
    };
    const Case cases[] = {
        {"a malformed size line, its cells not read as a layout",
         "Bad size\n2 x\n1 1\n1 1\n1 1\n1 1\nGood\n1 1\n1 1\n", {"Good"}, 1,
         {"Layout \"Bad size\" (line 1) was left out: its size line \"2 x\" (line 2)"}},
        {"a row span beyond the grid (it crashed the grid of the layout page)",
         "Huge rowspan\n1 1\n1 2000000000\nGood\n1 1\n1 1\n", {"Good"}, 1,
         {"Layout \"Huge rowspan\" (line 1) was left out: the cell at line 3 spans 1 columns and 2000000000 rows of a grid "
          "of 1 columns and 1 rows."}},
        {"a column span beyond the grid", "Wide\n2 2\n3 1\n1 1\n", {}, 0, {"Layout \"Wide\" (line 1)"}},
        {"more rows than a screen shows", "Tall\n17 1\n1 17\nGood\n1 1\n1 1\n", {"Good"}, 1,
         {"Layout \"Tall\" (line 1) was left out: it has 17 rows and 1 columns, more than the 16"}},
        {"the most a screen shows", "Sixteen\n16 16\n16 16\n", {"Sixteen"}, 1, {}},
        {"cell lines beyond a full grid", "A\n1 1\n1 1\n1 1\n\n1 1\nB\n1 1\n1 1\n", {"A", "B"}, 2,
         {"Line 4 of the layouts file (\"1 1\") is no layout name"}},
        {"a name where the size line should be", "A\nB\n1 2\n1 1\n1 1\n", {"B"}, 2,
         {"Layout \"A\" (line 1) was left out: it has no size line."}},
        {"a cell line that is not two numbers", "A\n1 2\n1 1\n1 1 1\n1 1\nB\n1 1\n1 1\n", {"B"}, 1,
         {"Layout \"A\" (line 1) was left out: the cell line \"1 1 1\" (line 4)"}},
        {"a name at the end", "A\n1 1\n1 1\nB\n", {"A"}, 1,
         {"Layout \"B\" (line 4) was left out: the file ends before its size line."}},
        // Merged, they made one "Dup" of 2 x 2 with five cells over three rows.
        {"a name an earlier layout has", "Dup\n1 1\n1 1\nDup\n2 2\n1 1\n1 1\n1 1\n1 1\nNext\n1 1\n1 1\n",
         {"Dup", "Next"}, 2,
         {"Layout \"Dup\" (line 4) was left out: a layout of that name comes earlier in the file."}},
        {"a name whose earlier layout was left out", "Dup\n1 x\n1 1\nDup\n1 2\n1 1\n1 1\n", {"Dup"}, 2,
         {"Layout \"Dup\" (line 1) was left out: its size line"}},
    };
    LayoutsManager *m = LayoutsManager::instance();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        writeLayouts(c.file);
        MessageCapture log;
        QSignalSpy problemsChanged(m, &LayoutsManager::problemsChanged);
        m->loadLayouts();
        EXPECT_EQ(m->names(), c.names);
        EXPECT_EQ(m->rowCount(), c.cells);
        const QStringList problems = m->problems();
        ASSERT_EQ(problems.size(), c.told.size()) << problems.join('\n').toStdString();
        for (int i = 0; i < problems.size(); ++i) {
            EXPECT_TRUE(problems.at(i).startsWith(c.told.at(i))) << problems.at(i).toStdString();
            // The log has it too.
            EXPECT_EQ(log.matching(problems.at(i)).size(), 1);
        }
        EXPECT_EQ(problemsChanged.count(), 1);
    }
    // The name's first layout is the one drawn, whichever came later.
    writeLayouts("Dup\n1 1\n1 1\nDup\n2 2\n1 1\n1 1\n1 1\n1 1\n");
    m->loadLayouts();
    EXPECT_EQ(m->layoutRowsByName("Dup"), 1);
    EXPECT_EQ(m->layoutColsByName("Dup"), 1);
    // A sound file clears the problems.
    writeLayouts("A\n1 1\n1 1\n");
    m->loadLayouts();
    EXPECT_TRUE(m->problems().isEmpty());
}

// Only a regular file is read: a named pipe in its place would hold the sign-in in open() for
// ever, and a folder is no layouts file. The Layouts tab says so; nothing waits.
TEST_F(LayoutsTest, AnythingButARegularFileIsRefusedWithoutWaiting)
{
    LayoutsManager *m = LayoutsManager::instance();
    const QString path = QDir(m_work.path()).absoluteFilePath("layouts.txt");
    const QString expected = "The layouts file " + path + " is not a regular file: no layout was read from it.";
    for (const char *kind : {"named pipe", "folder"}) {
        SCOPED_TRACE(kind);
        writeLayouts("A\n1 1\n1 1\n");
        m->loadLayouts();
        ASSERT_EQ(m->names(), QStringList{"A"});
        QFile::remove(path);
        std::unique_ptr<NamedPipe> pipe;
        if (QByteArray(kind) == "named pipe") {
            pipe = std::make_unique<NamedPipe>(path, NamedPipe::Reader, 5000);
            ASSERT_TRUE(pipe->made());
        } else {
            ASSERT_TRUE(QDir(m_work.path()).mkdir("layouts.txt"));
        }
        MessageCapture log;
        QSignalSpy problemsChanged(m, &LayoutsManager::problemsChanged);
        m->loadLayouts();
        if (pipe) {
            EXPECT_FALSE(pipe->released()) << "the load waited on the pipe";
        }
        EXPECT_TRUE(m->names().isEmpty());
        EXPECT_EQ(m->rowCount(), 0);
        EXPECT_EQ(m->problems(), QStringList{expected});
        EXPECT_EQ(problemsChanged.count(), 1);
        EXPECT_EQ(m->unreadableFile(), QString());
        EXPECT_EQ(log.matching(expected).size(), 1);
        pipe.reset();
        QFile::remove(path);
        QDir(m_work.path()).rmdir("layouts.txt");
    }
}

// Files no screen could show are refused without reading them through: over 1 MiB, a grid of
// 1000 x 1000 cells (4 MB), layouts of more than 1024 cells in all; and a file of hundreds of
// broken blocks lists ten problems and counts the rest, in the log as on the tab.
TEST_F(LayoutsTest, HugeFilesAreRefusedAndProblemsBounded)
{
    LayoutsManager *m = LayoutsManager::instance();
    {
        QByteArray huge = "Huge\n1000 1000\n";
        huge.reserve(4 * 1000 * 1000 + 16);
        for (int i = 0; i < 1000 * 1000; ++i)
            huge += "1 1\n";
        writeLayouts(huge);
        MessageCapture log;
        m->loadLayouts();
        EXPECT_TRUE(m->names().isEmpty());
        EXPECT_EQ(m->rowCount(), 0);
        ASSERT_EQ(m->problems().size(), 1);
        EXPECT_TRUE(m->problems().first().contains("is larger than 1024 KiB")) << m->problems().first().toStdString();
        EXPECT_LT(log.messages().size(), 5);
    }
    {
        // Just under the size bound: a grid beyond the screen, its cells skipped.
        writeLayouts("Big\n1000 1000\n" + QByteArray(1000 * 1000 / 4, 'x').replace('x', "1 1\n") + "Small\n1 1\n1 1\n");
        m->loadLayouts();
        EXPECT_EQ(m->names(), QStringList{"Small"});
        EXPECT_EQ(m->problems().size(), 1);
    }
    {
        // 65 layouts of 4 x 4 cells: the 65th would pass 1024 cells in all.
        QByteArray file;
        for (int i = 1; i <= 65; ++i)
            file += "L" + QByteArray::number(i) + "\n4 4\n" + QByteArray("1 1\n").repeated(16);
        writeLayouts(file);
        m->loadLayouts();
        EXPECT_EQ(m->names().size(), 64);
        EXPECT_EQ(m->rowCount(), 1024);
        ASSERT_EQ(m->problems().size(), 1);
        EXPECT_TRUE(m->problems().first().startsWith("Layout \"L65\" (line 1153) and those after it were left out"))
            << m->problems().first().toStdString();
    }
    {
        QByteArray file;
        for (int i = 0; i < 300; ++i)
            file += "Bad\n0 0\n1 1\n";
        writeLayouts(file + "Good\n1 1\n1 1\n");
        MessageCapture log;
        m->loadLayouts();
        EXPECT_EQ(m->names(), QStringList{"Good"});
        const QStringList problems = m->problems();
        ASSERT_EQ(problems.size(), 11);
        EXPECT_EQ(problems.last(), "Problems in the layouts file not listed here: 290.");
        EXPECT_LT(log.messages().size(), 60) << log.messages().mid(0, 80).join('\n').toStdString();
    }
}

TEST_F(LayoutsTest, StoredChoicesAttachByPosition)
{
    writeLayouts("Four\n2 2\n1 1\n1 1\n1 1\n1 1\nOne\n1 1\n1 1\n");
    LayoutsManager *m = LayoutsManager::instance();
    {
        storeChoices("('Four','S1','default'),('Four','S2','fe'),('Four','S3','default'),('One','S9','x'),"
                     "('One','S8','y')");
        MessageCapture log;
        m->loadLayouts();
        const QList<CellRow> got = rows();
        ASSERT_EQ(got.size(), 5);
        EXPECT_EQ(got[0].serial, "S1");
        EXPECT_EQ(got[1].view, "fe");
        EXPECT_EQ(got[2].serial, "S3");
        EXPECT_EQ(got[3].serial, "");  // three choices for four cells: the fourth stays empty
        EXPECT_EQ(got[4].serial, "S9");  // two choices for one cell: the first is used
        EXPECT_EQ(log.matching("layouts.isEmpty() || layouts.size()==layoutObj.size()").size(), 2);
    }
}

TEST_F(LayoutsTest, SetDataWritesOnlyTheChoiceRoles)
{
    writeLayouts("Four\n2 2\n1 1\n1 1\n1 1\n1 1\n");
    LayoutsManager *m = LayoutsManager::instance();
    m->loadLayouts();
    QSignalSpy changed(m, &QAbstractItemModel::dataChanged);
    EXPECT_TRUE(m->setData(m->index(3), "CAM7", 258));
    EXPECT_TRUE(m->setData(m->index(3), "CAM7", 258));  // unchanged text still announced
    EXPECT_TRUE(m->setData(m->index(3), "fe", 259));
    ASSERT_EQ(changed.count(), 3);
    EXPECT_EQ(changed.at(0).at(0).toModelIndex().row(), 3);
    EXPECT_EQ(changed.at(0).at(1).toModelIndex().row(), 3);
    EXPECT_EQ(changed.at(0).at(2).value<QVector<int>>(), QVector<int>{258});
    EXPECT_EQ(m->cells().at(3)->serial, "CAM7");
    EXPECT_EQ(m->cells().at(3)->viewName, "fe");

    MessageCapture log;
    EXPECT_FALSE(m->setData(m->index(0), "x", 257));
    EXPECT_EQ(log.matching("Should not reach").size(), 1);
    EXPECT_FALSE(m->setData(m->index(0), "x", 260));
    EXPECT_FALSE(m->setData(m->index(4), "x", 258));  // past the end: no row
    EXPECT_FALSE(m->setData(QModelIndex(), "x", 258));
    EXPECT_FALSE(m->data(QModelIndex(), 258).isValid());
    EXPECT_FALSE(m->data(m->index(0), 300).isValid());
    EXPECT_EQ(m->rowCount(), 4);
    EXPECT_EQ(m->roleNames().value(259), QByteArray("layViewName"));
}

TEST_F(LayoutsTest, ClearAndLoadAnnounceNamesOnceAndAMissingFileSaysSo)
{
    writeLayouts("A\n1 1\n1 1\n");
    LayoutsManager *m = LayoutsManager::instance();
    m->loadLayouts();
    QSignalSpy names(m, &LayoutsManager::namesChanged);
    m->clear();
    EXPECT_TRUE(m->names().isEmpty());
    EXPECT_EQ(m->rowCount(), 0);
    EXPECT_EQ(names.count(), 0);
    m->loadLayouts();
    EXPECT_EQ(names.count(), 1);

    QFile::remove(m_work.filePath("layouts.txt"));
    QSignalSpy unreadable(m, &LayoutsManager::unreadableFileChanged);
    EXPECT_EQ(m->unreadableFile(), QString());
    MessageCapture log;
    m->loadLayouts();
    EXPECT_EQ(m->rowCount(), 0);
    EXPECT_EQ(names.count(), 1);
    EXPECT_EQ(log.matching("Should not reach").size(), 1);
    EXPECT_EQ(log.matching("layouts file").size(), 1);
    // The Layouts tab learns which file could not be read; once it can, the note goes.
    EXPECT_EQ(m->unreadableFile(), QDir(m_work.path()).absoluteFilePath("layouts.txt"));
    EXPECT_EQ(unreadable.count(), 1);
    writeLayouts("A\n1 1\n1 1\n");
    m->loadLayouts();
    EXPECT_EQ(m->unreadableFile(), QString());
    EXPECT_EQ(unreadable.count(), 2);
}
