#pragma once

#include <QObject>
#include <QString>
#include <QTemporaryDir>

#include <memory>

// The files of one export: a temporary folder of its own, where its subtitles are downloaded and
// where the encoder runs, and the output file, which the encoder never writes itself: it writes a
// temporary file beside it (same folder, so that the move into place is a rename within one file
// system; same extension, from which the encoder picks the container), moved over the output only
// once the run succeeded. A file that was at the output before stays whole until then, whether
// the run fails, is cancelled or the program ends.
//
// prepare() starts a run (a new folder; the previous one is removed with its files); finish()
// ends it moving the encoder's file into place; discard() ends it removing the encoder's file.
// Destroying the object, or the end of the program, discards a run still going. outputProblem()
// tells whether the encoder really wrote its file, which its exit code alone does not (a full
// disk still ends with code 0).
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
    Q_PROPERTY(QString encoderPath READ encoderPath NOTIFY encoderPathChanged)
    Q_PROPERTY(QString errorString READ errorString NOTIFY errorStringChanged)

public:
    explicit ExportFiles(QObject *parent = nullptr);
    ~ExportFiles() override;

    QString workDir() const;
    QString outputPath() const { return m_outputPath; }
    // The file the running export's encoder writes, beside the output; empty between runs.
    QString encoderPath() const { return m_encoderPath; }
    QString errorString() const { return m_errorString; }

    // The text as a single file name: path separators, control characters and a leading dot
    // become '_', so that it can neither leave its folder nor hide; empty text stays empty.
    Q_INVOKABLE static QString fileName(const QString &text);
    // The path with ".mp4" added when its file name has no extension, as a save dialog's default
    // suffix does: the encoder picks the container from the name and refuses a name without one.
    Q_INVOKABLE static QString withVideoSuffix(const QString &path);
    // Whether an export to path (as prepare() takes it) would replace something that is there:
    // anything but a folder, which prepare() refuses.
    Q_INVOKABLE static bool wouldReplace(const QString &path);
    // The folder of the last export started in this run; the home folder before the first.
    Q_INVOKABLE static QString lastFolder();
    // Why the running export's encoder file is no finished video: missing or empty. Empty when it
    // was written.
    Q_INVOKABLE QString outputProblem() const;

public slots:
    // Starts a run writing to output (an absolute path; ".mp4" added when it names no extension,
    // outputPath says where the run writes). False, with errorString set, when the output is not a
    // writable file path or no folder can be made.
    bool prepare(const QString &output);
    // The run ended well: the encoder's file replaces the output; the folder goes. False, with
    // errorString set and the encoder's file removed, when it cannot be moved there.
    bool finish();
    // The run failed or was cancelled: the encoder's file goes, the output is left as it was; the
    // folder goes.
    void discard();

signals:
    void workDirChanged();
    void outputPathChanged();
    void encoderPathChanged();
    void errorStringChanged();

private:
    void setOutputPath(const QString &path);
    void setEncoderPath(const QString &path);
    void setErrorString(const QString &text);
    void releaseDir();
    void removeEncoderFile();

    std::unique_ptr<QTemporaryDir> m_dir;  // the running export's folder; none between runs
    QString m_outputPath;                  // the running or last export's output file
    QString m_encoderPath;                 // the running export's encoder file; empty between runs
    QString m_errorString;                 // why the last prepare() or finish() failed
};
