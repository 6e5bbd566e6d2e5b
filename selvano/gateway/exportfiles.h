#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTemporaryDir>

#include <memory>

// The files of one export: a temporary folder of its own, where its subtitles are downloaded and
// where the encoder runs, and the output file, which a failed or cancelled run must not leave
// half-written behind.
//
// prepare() starts a run (a new folder; the previous one is removed with its files); finish()
// ends it keeping the output; discard() ends it removing the output if the run wrote it (a file
// that was there before and was not touched stays). Destroying the object, or the end of the
// program, discards a run still going. outputProblem() tells whether the encoder really wrote the
// output, which its exit code alone does not (a full disk still ends with code 0).
//
// The folder of the last export started is kept for the program's run (lastFolder), where the
// save dialog opens next; fileName() makes a name from texts a peer sent (a stream serial), which
// must never act as a path.
//
// Threads: GUI thread only.
class ExportFiles : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString workDir READ workDir NOTIFY workDirChanged)
    Q_PROPERTY(QString outputPath READ outputPath NOTIFY outputPathChanged)
    Q_PROPERTY(QString errorString READ errorString NOTIFY errorStringChanged)

public:
    explicit ExportFiles(QObject *parent = nullptr);
    ~ExportFiles() override;

    QString workDir() const;
    QString outputPath() const { return m_outputPath; }
    QString errorString() const { return m_errorString; }

    // The text as a single file name: path separators, control characters and a leading dot
    // become '_', so that it can neither leave its folder nor hide; empty text stays empty.
    Q_INVOKABLE static QString fileName(const QString &text);
    // The path with ".mp4" added when its file name has no extension, as a save dialog's default
    // suffix does: the encoder picks the container from the name and refuses a name without one.
    Q_INVOKABLE static QString withVideoSuffix(const QString &path);
    // The folder of the last export started in this run; the home folder before the first.
    Q_INVOKABLE static QString lastFolder();
    // Why the running export's output is no finished video: missing, empty, or a file that was
    // there before and was not written. Empty when it was written.
    Q_INVOKABLE QString outputProblem() const;

public slots:
    // Starts a run writing to output (an absolute path; ".mp4" added when it names no extension,
    // outputPath says where the run writes). False, with errorString set, when the output is not a
    // writable file path or no folder can be made.
    bool prepare(const QString &output);
    // The run ended well: the output stays; the folder goes.
    void finish();
    // The run failed or was cancelled: the output goes if this run created or changed it; the
    // folder goes.
    void discard();

signals:
    void workDirChanged();
    void outputPathChanged();
    void errorStringChanged();

private:
    void setOutputPath(const QString &path);
    void setErrorString(const QString &text);
    void releaseDir();

    std::unique_ptr<QTemporaryDir> m_dir;  // the running export's folder; none between runs
    QString m_outputPath;                  // the running or last export's output file
    bool m_outputExisted = false;          // a file was at m_outputPath when the run started
    QDateTime m_outputModified;            // and its modification time then
    qint64 m_outputSize = -1;              // and its size then
    QString m_errorString;                 // why the last prepare() failed
};
