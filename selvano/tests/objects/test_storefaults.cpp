// The local store when its file cannot be used: damaged, truncated, locked by another program,
// read-only. Each gives one clear warning, start-up goes on within a few seconds, and the file is
// left byte for byte as it was.
#include "filemode.h"
#include "messagecapture.h"
#include "namedpipe.h"
#include "objects/storefixture.h"

#include "objects/localdatabase.h"
#include "core/utils.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTranslator>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeFile(const QString &path, const QByteArray &data)
{
    QFile::remove(path);
    QFile f(path);
    // ASSERT_TRUE inside a void helper only returns from this helper, so a failed open is recorded
    // but the calling test carries on.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
}

// A sound store with a few hundred rows, made by the sqlite3 program.
QByteArray soundStore(const QString &path)
{
    // sqlite3 runs the CREATE TABLE statements against whatever is at the path, and they fail if
    // the tables already exist, so any earlier file is removed first.
    QFile::remove(path);
    QProcess p;
    // The recursive WITH counts i from 1 to 800, so 800 stream rows are inserted with serials from
    // STREAM-000001-of-the-sound-store to STREAM-000800-of-the-sound-store. The long serials make
    // the file span several pages, which the size check and the page-overwrite case need.
    p.start("sqlite3", {"-batch", path,
                        "CREATE TABLE gateways (id INTEGER PRIMARY KEY AUTOINCREMENT, serial TEXT);"
                        "CREATE TABLE streams (id INTEGER PRIMARY KEY AUTOINCREMENT, serialGateway TEXT, serial TEXT, "
                        "centerX REAL, centerY REAL, radius REAL, fov REAL, active INTEGER);"
                        "CREATE TABLE stream_views (id INTEGER PRIMARY KEY AUTOINCREMENT, serialStream TEXT, name TEXT, "
                        "profile INTEGER, roll REAL, tilt REAL, pan REAL, fov REAL, active INTEGER);"
                        "CREATE TABLE layouts (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT, serialStream TEXT, "
                        "viewName TEXT, numRows INTEGER, numCols INTEGER, rowspan INTEGER, colspan INTEGER);"
                        "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < 800) "
                        "INSERT INTO streams(serialGateway, serial, centerX, centerY, radius, fov, active) "
                        "SELECT 'GW1', printf('STREAM-%06d-of-the-sound-store', i), 1, 2, 3, 4, 1 FROM c;"});
    // EXPECT rather than ASSERT so that the helper can still return a value; a failed sqlite3 run
    // is recorded, and its standard error is shown.
    EXPECT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    // The bytes as sqlite3 left them are the reference that callers later compare the file
    // against.
    return readAll(path);
}

// The operator's text in Brazilian Portuguese (the catalogue has it: not the English source).
QString inPortuguese(LocalDatabase *db)
{
    // If the catalogue cannot be loaded, the returned marker text fails every startsWith check on
    // the translated text, so a missing catalogue shows up as a failure.
    QTranslator translator;
    if (!translator.load(QStringLiteral(":/Selvano_pt_BR.qm")))
        return QStringLiteral("no catalogue");
    QCoreApplication::installTranslator(&translator);
    // storeError is called while the translator is installed, so the test only passes if the text
    // is translated when it is asked for, not when the problem was found.
    const QString text = db->storeError();
    // The translator lives on the stack, so it is removed before it goes out of scope; later
    // checks then see the English source text again.
    QCoreApplication::removeTranslator(&translator);
    return text;
}

QStringList warnings(const MessageCapture &capture)
{
    QStringList out;
    const QStringList texts = capture.messages();
    const QList<QtMsgType> types = capture.types();
    // Only debug and info messages are dropped; warnings, critical and fatal messages all count.
    // This relies on messages() and types() being parallel lists of the same length.
    for (int i = 0; i < texts.size(); ++i)
        if (types[i] != QtDebugMsg && types[i] != QtInfoMsg)
            out << texts[i];
    return out;
}

} // namespace

TEST(StoreFaults, DamagedStoresAreLeftAloneWithOneWarning)
{
    const QString path = storePath();
    const QByteArray sound = soundStore(path);
    // The file must be larger than 16384 bytes so that, in the page-overwrite case, bytes 8192 to
    // 12287 lie inside it and sound.mid(12288) still has content.
    ASSERT_GT(sound.size(), 16384);
    const struct {
        const char *name;
        QByteArray bytes;
    } cases[] = {
        {"not a database", QByteArray("this is not an SQLite file, but it is someone's data\n").repeated(200)},
        {"truncated to half", sound.left(sound.size() / 2)},
        {"truncated inside the header", sound.left(60)},
        {"a page overwritten", sound.left(8192) + QByteArray(4096, '\xff') + sound.mid(12288)},
    };
    // Every case rewrites the same path and restarts the store, so each start-up meets exactly one
    // kind of damage. The cases are a non-database text, half a file, 60 bytes cut inside SQLite's
    // 100-byte header, and 4096 bytes of 0xff at the same length as the sound file.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(path, c.bytes);
        // The capture is created before the restart, so only this start-up's messages are counted.
        MessageCapture capture;
        LocalDatabase *db = restartStore();
        ASSERT_NE(db, nullptr);
        EXPECT_EQ(db->storeProblem(), LocalDatabase::StoreDamaged);
        EXPECT_FALSE(db->canSave());
        const QStringList told = warnings(capture);
        ASSERT_EQ(told.size(), 1) << told.join('\n').toStdString();
        EXPECT_TRUE(told.first().startsWith("Local store " + path + " is damaged (")) << told.first().toStdString();
        EXPECT_TRUE(told.first().endsWith("left unchanged; not loaded, and nothing is saved to it in this session"));
        EXPECT_TRUE(db->storeError().startsWith("The local store " + path + " is damaged.")) << db->storeError().toStdString();
        EXPECT_TRUE(inPortuguese(db).startsWith("O armazenamento local " + path + " está danificado."))
            << inPortuguese(db).toStdString();
        // The lookup must come back empty even when part of the file is still readable: a damaged
        // store loads nothing at all.
        EXPECT_EQ(db->streamInfoBySerial("STREAM-000001-of-the-sound-store"), nullptr);
        EXPECT_EQ(readAll(path), c.bytes) << "the file is left byte for byte as it was";
        // No journal file may appear, because a journal would mean a write was begun on the
        // damaged file.
        EXPECT_FALSE(QFile::exists(path + "-journal"));
    }
    QFile::remove(path);
}

// Another program holds the store locked for longer than start-up waits: one wait, not one per
// statement, then one warning; the file is not touched, and the lock's end changes nothing later.
TEST(StoreFaults, LockedStoreIsWaitedForOnce)
{
    const QString path = storePath();
    const QByteArray sound = soundStore(path);

    QProcess holder;
    // The holder is an interactive sqlite3 that reads commands on its standard input, so the lock
    // lasts until that input is closed.
    holder.start("sqlite3", {"-batch", path});
    ASSERT_TRUE(holder.waitForStarted(10000));
    // BEGIN EXCLUSIVE takes SQLite's exclusive lock at once. The SELECT after it prints only once
    // the BEGIN has finished, so its output marks the moment the lock is held.
    holder.write("BEGIN EXCLUSIVE;\nSELECT 'holding';\n");
    QByteArray said;
    // Output is collected until the marker appears, or until 10 seconds pass with no new output.
    while (!said.contains("holding") && holder.waitForReadyRead(10000))
        said += holder.readAllStandardOutput();
    ASSERT_TRUE(said.contains("holding")) << holder.readAllStandardError().toStdString();

    MessageCapture capture;
    QElapsedTimer clock;
    clock.start();
    LocalDatabase *db = restartStore();
    const qint64 took = clock.elapsed();

    // The lock is released only after restartStore has returned, so the store met the lock for the
    // whole of its start-up.
    holder.closeWriteChannel();
    EXPECT_TRUE(holder.waitForFinished(10000));

    EXPECT_EQ(db->storeProblem(), LocalDatabase::StoreLocked);
    EXPECT_FALSE(db->canSave());
    // The lower bound allows 100 ms of timer slack against a single lock wait; the upper bound
    // leaves 3 seconds for the rest of start-up beyond that one wait.
    EXPECT_GE(took, LocalDatabase::lockWaitMs() - 100);
    EXPECT_LT(took, LocalDatabase::lockWaitMs() + 3000) << "waited once, not once per statement";
    const QStringList told = warnings(capture);
    ASSERT_EQ(told.size(), 1) << told.join('\n').toStdString();
    EXPECT_TRUE(told.first().startsWith("Local store " + path + " is locked by another program (")) << told.first().toStdString();
    // This is checked after the holder has exited, so it also shows that the store does not load
    // the data once the lock is gone.
    EXPECT_EQ(db->streamInfoBySerial("STREAM-000001-of-the-sound-store"), nullptr);
    EXPECT_TRUE(db->storeError().startsWith("The local store " + path + " is in use by another program."));
    EXPECT_TRUE(inPortuguese(db).startsWith("O armazenamento local " + path + " está em uso por outro programa."))
        << inPortuguese(db).toStdString();
    // The file must match sqlite3's bytes exactly: start-up under the lock wrote nothing.
    EXPECT_EQ(readAll(path), sound);
    QFile::remove(path);
}

// Something else than a file where the store belongs (a named pipe, a folder) is no store: it is
// left exactly as it is, mode too, and reported as a store that cannot be opened; nothing waits on
// the pipe.
TEST(StoreFaults, AnythingButARegularFileIsLeftAloneAndReported)
{
    const QString path = storePath();
    for (const char *kind : {"named pipe", "folder"}) {
        SCOPED_TRACE(kind);
        QFile::remove(path);
        std::unique_ptr<NamedPipe> pipe;
        if (QByteArray(kind) == "named pipe") {
            // Wider than the store's own mode: a store would be narrowed to the owner.
            const mode_t oldMask = ::umask(0);
            // umask is cleared around this call so that the 0644 mode is applied as given; the old
            // mask is put back at once so later files are not affected.
            pipe = std::make_unique<NamedPipe>(path, NamedPipe::Reader, 5000, 0644);
            ::umask(oldMask);
            ASSERT_TRUE(pipe->made());
        } else {
            ASSERT_TRUE(QDir().mkdir(path));
            // An explicit chmod keeps the folder's mode independent of the umask.
            ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0755), 0);
        }
        // The mode is taken before start-up and compared afterwards, so any change the store makes
        // to it shows up.
        const int mode = fileModeOf(path);
        MessageCapture capture;
        LocalDatabase *db = restartStore();
        if (pipe) {
            EXPECT_FALSE(pipe->released()) << "the store waited on the pipe";
        }
        EXPECT_EQ(db->storeProblem(), LocalDatabase::StoreUnavailable);
        EXPECT_FALSE(db->canSave());
        const QStringList told = warnings(capture);
        ASSERT_EQ(told.size(), 1) << told.join('\n').toStdString();
        // The kind is part of the expected text, for example "(it is a folder, not a regular
        // file)".
        EXPECT_EQ(told.first(), "Local store " + path + " cannot be opened (it is a " + kind +
                                    ", not a regular file): not loaded, and nothing is saved to it in this session");
        EXPECT_TRUE(db->storeError().startsWith("The local store " + path + " cannot be opened."))
            << db->storeError().toStdString();
        EXPECT_EQ(fileModeOf(path), mode) << "left as it is";
        EXPECT_FALSE(QFile::exists(path + "-journal"));
        // The pipe object is dropped first; then both remove and rmdir are called, since only one
        // of them fits each kind and the other simply fails.
        pipe.reset();
        QFile::remove(path);
        QDir().rmdir(path);
    }
}

// SQLite would make a new store readable by every user; it holds the operator's site layout.
TEST(StoreFaults, NewStoreIsReadableByTheOwnerOnly)
{
    const QString path = storePath();
    QFile::remove(path);
    // With the umask cleared, nothing narrows the new file's mode, so 0600 can only come from the
    // store setting it itself.
    const mode_t oldMask = ::umask(0);
    LocalDatabase *db = restartStore();
    ::umask(oldMask);
    EXPECT_EQ(db->storeProblem(), LocalDatabase::StoreHealthy);
    EXPECT_TRUE(db->storeError().isEmpty());
    EXPECT_TRUE(db->canSave());
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the
    // file-type bits.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    QFile::remove(path);
}

// A store the program may read but not write. Root writes anything, so the store is opened by a
// child process that runs as an ordinary user; its exit code is the problem it found.
TEST(StoreFaults, ReadOnlyStoreIsLoadedButNeverSaved)
{
    storePath();
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    // The old value is saved so it can be put back at the end. The data folder is pointed into the
    // temporary folder, and the ownership walk below expects the store path to lie under it.
    const QByteArray dataHome = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath("data")));
    const QString folder = Utils::instance()->appDataDir();
    const QString path = folder + "/objects.data";
    const bool root = ::geteuid() == 0;

    const struct {
        const char *name;
        bool withFile;
        int fileMode;
        int folderMode;
        LocalDatabase::StoreProblem problem;
        const char *told;
    } cases[] = {
        {"read-only file", true, 0444, 0755, LocalDatabase::StoreReadOnly, "is read-only (the file is read-only)"},
        {"read-only folder", true, 0644, 0555, LocalDatabase::StoreReadOnly, "is read-only (its folder"},
        {"read-only folder without a store", false, 0, 0555, LocalDatabase::StoreUnavailable, "cannot be opened ("},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ::chmod(QFile::encodeName(folder).constData(), 0755);
        QFile::remove(path);
        QByteArray bytes;
        if (c.withFile)
            bytes = soundStore(path);
        if (root) {
            // Under root, every existing path from the store up to the temporary folder is given
            // to uid and gid 65534. The child that switches to that user then owns them, so only
            // the modes decide access. Paths that do not exist are skipped.
            for (QString p = path; p.startsWith(home.path()); p = QFileInfo(p).path())
                ASSERT_TRUE(!QFile::exists(p) || ::chown(QFile::encodeName(p).constData(), 65534, 65534) == 0) << p.toStdString();
        }
        ::chmod(QFile::encodeName(home.path()).constData(), 0755);
        // The file's mode is set before the folder's, and both only after sqlite3 has written the
        // store.
        if (c.withFile)
            ::chmod(QFile::encodeName(path).constData(), mode_t(c.fileMode));
        ::chmod(QFile::encodeName(folder).constData(), mode_t(c.folderMode));

        const std::string told = "Local store " + path.toStdString() + " " + c.told;
        // EXPECT_EXIT runs the block in a child process, and the exit code carries the result. 100
        // means dropping to the ordinary user failed, 101 means a read-only store was not loaded,
        // and 102 means it could save. Otherwise the code is the store's problem, which must equal
        // c.problem. Its output must contain the expected warning and no "ERROR".
        EXPECT_EXIT(
            {
                if (root && (::setgid(65534) != 0 || ::setuid(65534) != 0))
                    std::_Exit(100);
                LocalDatabase *db = restartStore();
                if (c.problem == LocalDatabase::StoreReadOnly && !db->streamInfoBySerial("STREAM-000001-of-the-sound-store"))
                    std::_Exit(101); // a read-only store is still loaded
                std::_Exit(db->canSave() ? 102 : int(db->storeProblem()));
            },
            ::testing::ExitedWithCode(int(c.problem)),
            ::testing::AllOf(::testing::HasSubstr(told), ::testing::Not(::testing::HasSubstr("ERROR"))));
        // The parent checks the bytes after the child has exited.
        EXPECT_EQ(readAll(path), bytes);
        ::chmod(QFile::encodeName(folder).constData(), 0755);
    }
    qputenv("XDG_DATA_HOME", dataHome);
}
