#include "gateway/exportfiles.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {
QString &lastExportFolder()
{
    static QString folder;  // GUI thread only
    return folder;
}
}  // namespace

ExportFiles::ExportFiles(QObject *parent)
    : QObject(parent)
{
    // The program ends without tearing anything down: an export still running then is cancelled
    // here, so that neither its half-written output nor its folder stays behind.
    connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, [this] {
        if (m_dir)
            discard();
    });
}

ExportFiles::~ExportFiles()
{
    // The export window goes with its page while an export may still run (the encoder is ended
    // with it): its half-written output goes too.
    if (m_dir)
        discard();
}

QString ExportFiles::workDir() const
{
    return m_dir ? m_dir->path() : QString();
}

bool ExportFiles::prepare(const QString &typed)
{
    releaseDir();
    const QString output = withVideoSuffix(typed);
    setOutputPath(output);
    m_outputExisted = false;
    m_outputModified = QDateTime();
    m_outputSize = -1;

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
    if (info.exists()) {
        m_outputExisted = true;
        m_outputModified = info.lastModified();
        m_outputSize = info.size();
    }

    auto dir = std::make_unique<QTemporaryDir>(QDir::temp().filePath(QStringLiteral("selvano-export-XXXXXX")));
    if (!dir->isValid()) {
        setErrorString(tr("No temporary folder: %1").arg(dir->errorString()));
        return false;
    }
    m_dir = std::move(dir);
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

QString ExportFiles::lastFolder()
{
    return lastExportFolder().isEmpty() ? QDir::homePath() : lastExportFolder();
}

QString ExportFiles::outputProblem() const
{
    const QFileInfo info(m_outputPath);
    if (m_outputPath.isEmpty() || !info.isFile())
        return tr("the encoder wrote no file");
    if (info.size() == 0)
        return tr("the encoder wrote an empty file");
    if (m_outputExisted && info.lastModified() == m_outputModified && info.size() == m_outputSize)
        return tr("the encoder did not write the file");
    return QString();
}

void ExportFiles::finish()
{
    releaseDir();
}

void ExportFiles::discard()
{
    releaseDir();
    if (m_outputPath.isEmpty())
        return;
    const QFileInfo info(m_outputPath);
    if (!info.exists() || !info.isFile())
        return;
    // A file the user had and the run never reached stays.
    if (m_outputExisted && info.lastModified() == m_outputModified && info.size() == m_outputSize)
        return;
    if (!QFile::remove(m_outputPath))
        qWarning() << "Unable to remove the unfinished export" << m_outputPath;
}

void ExportFiles::setOutputPath(const QString &path)
{
    if (m_outputPath == path)
        return;
    m_outputPath = path;
    emit outputPathChanged();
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
