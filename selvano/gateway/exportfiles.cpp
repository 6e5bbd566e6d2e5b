#include "gateway/exportfiles.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstdio>

namespace {
QString &lastExportFolder()
{
    static QString folder;  // GUI thread only
    return folder;
}

// Tries at a name for the encoder's file that nothing in the folder has yet.
constexpr int kEncoderNameTries = 100;

// A hidden name for the encoder's file in the output's folder, ending in the output's extension.
QString encoderFileName(const QString &suffix)
{
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QString random;
    for (int i = 0; i < 6; ++i)
        random += QLatin1Char(kLetters[QRandomGenerator::global()->bounded(int(sizeof kLetters) - 1)]);
    return QStringLiteral(".selvano-export-") + random + (suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix);
}
}  // namespace

ExportFiles::ExportFiles(QObject *parent)
    : QObject(parent)
{
    // The program ends without tearing anything down: an export still running then is cancelled
    // here, so that neither its half-written file nor its folder stays behind.
    connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, [this] {
        if (m_dir || !m_encoderPath.isEmpty())
            discard();
    });
}

ExportFiles::~ExportFiles()
{
    // The export window goes with its page while an export may still run (the encoder is ended
    // with it): its half-written file goes too.
    if (m_dir || !m_encoderPath.isEmpty())
        discard();
}

QString ExportFiles::workDir() const
{
    return m_dir ? m_dir->path() : QString();
}

bool ExportFiles::prepare(const QString &typed)
{
    releaseDir();
    removeEncoderFile();
    const QString output = withVideoSuffix(typed);
    setOutputPath(output);

    const QFileInfo info(output);
    if (output.isEmpty() || info.isRelative()) {
        setErrorString(tr("Choose where to save the video"));
        return false;
    }
    if (info.isDir()) {
        setErrorString(tr("%1 is a folder").arg(QDir::toNativeSeparators(output)));
        return false;
    }
    if (!info.dir().exists()) {
        setErrorString(tr("The folder %1 does not exist").arg(QDir::toNativeSeparators(info.absolutePath())));
        return false;
    }
    // Beside the output: moved over it at the end, a rename within the folder's file system.
    QString encoderFile;
    for (int i = 0; i < kEncoderNameTries && encoderFile.isEmpty(); ++i) {
        const QFileInfo candidate(info.dir().filePath(encoderFileName(info.suffix())));
        if (!candidate.exists() && !candidate.isSymLink())
            encoderFile = candidate.filePath();
    }
    if (encoderFile.isEmpty()) {
        setErrorString(tr("No free name for a temporary file in %1").arg(QDir::toNativeSeparators(info.absolutePath())));
        return false;
    }

    auto dir = std::make_unique<QTemporaryDir>(QDir::temp().filePath(QStringLiteral("selvano-export-XXXXXX")));
    if (!dir->isValid()) {
        setErrorString(tr("No temporary folder: %1").arg(dir->errorString()));
        return false;
    }
    m_dir = std::move(dir);
    setEncoderPath(encoderFile);
    lastExportFolder() = info.absolutePath();
    setErrorString(QString());
    emit workDirChanged();
    return true;
}

QString ExportFiles::fileName(const QString &text)
{
    QString name = text;
    for (QChar &c : name)
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.category() == QChar::Other_Control)
            c = QLatin1Char('_');
    if (name.startsWith(QLatin1Char('.')))
        name[0] = QLatin1Char('_');
    return name;
}

QString ExportFiles::withVideoSuffix(const QString &path)
{
    const QFileInfo info(path);
    // A folder stays what it is, refused as an output.
    if (path.isEmpty() || path.endsWith(QLatin1Char('/')) || info.isDir() || !info.suffix().isEmpty())
        return path;
    // "name." gets the suffix after its dot, not a second one.
    return path + (path.endsWith(QLatin1Char('.')) ? QStringLiteral("mp4") : QStringLiteral(".mp4"));
}

bool ExportFiles::wouldReplace(const QString &path)
{
    const QFileInfo info(path);
    return !path.isEmpty() && info.exists() && !info.isDir();
}

QString ExportFiles::lastFolder()
{
    return lastExportFolder().isEmpty() ? QDir::homePath() : lastExportFolder();
}

QString ExportFiles::outputProblem() const
{
    const QFileInfo info(m_encoderPath);
    if (m_encoderPath.isEmpty() || !info.isFile())
        return tr("the encoder wrote no file");
    if (info.size() == 0)
        return tr("the encoder wrote an empty file");
    return QString();
}

bool ExportFiles::finish()
{
    releaseDir();
    if (m_encoderPath.isEmpty())
        return true;
    // rename(2) replaces the output in one step: there is always a whole file at its name.
    // QFile::rename refuses an existing destination.
    if (std::rename(QFile::encodeName(m_encoderPath).constData(), QFile::encodeName(m_outputPath).constData()) != 0) {
        const int error = errno;
        setErrorString(tr("the video could not be moved to %1: %2")
                           .arg(QDir::toNativeSeparators(m_outputPath), qt_error_string(error)));
        qWarning().noquote() << QStringLiteral("Unable to move %1 to %2: %3")
                                    .arg(m_encoderPath, m_outputPath, qt_error_string(error));
        removeEncoderFile();
        return false;
    }
    setEncoderPath(QString());
    return true;
}

void ExportFiles::discard()
{
    releaseDir();
    removeEncoderFile();
}

void ExportFiles::removeEncoderFile()
{
    if (m_encoderPath.isEmpty())
        return;
    const QFileInfo info(m_encoderPath);
    if ((info.exists() || info.isSymLink()) && !QFile::remove(m_encoderPath))
        qWarning() << "Unable to remove the unfinished export" << m_encoderPath;
    setEncoderPath(QString());
}

void ExportFiles::setOutputPath(const QString &path)
{
    if (m_outputPath == path)
        return;
    m_outputPath = path;
    emit outputPathChanged();
}

void ExportFiles::setEncoderPath(const QString &path)
{
    if (m_encoderPath == path)
        return;
    m_encoderPath = path;
    emit encoderPathChanged();
}

void ExportFiles::setErrorString(const QString &text)
{
    if (m_errorString == text)
        return;
    m_errorString = text;
    emit errorStringChanged();
}

void ExportFiles::releaseDir()
{
    if (!m_dir)
        return;
    m_dir.reset();  // removes the folder and its files
    emit workDirChanged();
}
