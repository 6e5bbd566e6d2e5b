#include "gateway/processcontroller.h"

#include "core/softassert.h"

#include <QDebug>

ProcessController::ProcessController(QObject *parent)
    : QObject(parent)
    , m_process(std::make_unique<QProcess>())
{
    connect(m_process.get(), &QProcess::started, this, [this] {
        qDebug() << "Process started";
        emit started();
        emit isRunningChanged();
    });
    connect(m_process.get(), qOverload<int, QProcess::ExitStatus>(&QProcess::finished), this,
            &ProcessController::onFinished);
    connect(m_process.get(), &QProcess::errorOccurred, this, &ProcessController::onErrorOccurred);
    connect(m_process.get(), &QProcess::readyReadStandardError, this, [this] {
        emit receivedStderrData(QString::fromUtf8(m_process->readAllStandardError()));
    });
}

ProcessController::~ProcessController()
{
    // The attached program ends with us; its signals must not reach a half-destroyed object.
    m_process->disconnect(this);
}

void ProcessController::setProgram(const QString &program)
{
    if (m_program == program)
        return;
    m_program = program;
    m_process->setProgram(program);
    emit programChanged();
}

void ProcessController::setArguments(const QStringList &arguments)
{
    m_arguments = arguments;
    m_process->setArguments(arguments);
    emit argumentsChanged();
}

void ProcessController::setDetached(bool detached)
{
    if (m_detached == detached)
        return;
    m_detached = detached;
    emit detachedChanged();
}

void ProcessController::setWorkingDir(const QString &dir)
{
    if (m_workingDir == dir)
        return;
    m_workingDir = dir;
    m_process->setWorkingDirectory(dir);
    emit workingDirChanged();
}

bool ProcessController::isRunning() const
{
    return m_process->state() == QProcess::Running;
}

void ProcessController::start()
{
    qDebug() << "Args:" << m_arguments;
    if (m_detached) {
        qDebug() << "Start detached";
        if (!m_process->startDetached())
            emit failedToStart(tr("Unable to start %1").arg(m_program));
        return;
    }
    qDebug() << "Start attached";
    m_process->start(QIODevice::ReadOnly);
}

void ProcessController::stop()
{
    SOFT_ASSERT(isRunning());
    m_process->terminate();
}

void ProcessController::onFinished(int exitCode, QProcess::ExitStatus status)
{
    qDebug() << "Process finished exitCode(" << exitCode << ", exitStatus(" << status << ")";
    // Only a clean exit is a success: the encoder leaves a broken file behind on any other code.
    const bool ok = status == QProcess::NormalExit && exitCode == 0;
    setExitCode(status == QProcess::NormalExit ? exitCode : -1);
    if (ok)
        emit finished();
    else
        emit stopped();
    emit isRunningChanged();
}

void ProcessController::onErrorOccurred(QProcess::ProcessError error)
{
    if (error != QProcess::FailedToStart)
        return;  // crashes and I/O errors end in finished, handled there
    qWarning() << "Unable to start" << m_program << ":" << m_process->errorString();
    setExitCode(-1);
    emit failedToStart(tr("Unable to start %1").arg(m_program));
}

void ProcessController::setExitCode(int code)
{
    if (m_exitCode == code)
        return;
    m_exitCode = code;
    emit exitCodeChanged();
}
