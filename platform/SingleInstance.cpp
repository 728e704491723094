#include "platform/SingleInstance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <cerrno>
#include <memory>

#include "platform/ProgramFile.h"

namespace {
const QByteArray kRestoreRequest = QByteArrayLiteral("restore\n");
// Room a second start gives a first instance that holds the lock but has
// not begun to listen yet.
constexpr int kConnectTryMs = 3000;

// A folder of our own: made if missing, and refused when it is not a real
// folder owned by us and closed to others (somebody else could read our
// requests or hold our lock there).
bool OwnDir(const QString& Dir) {
  const QByteArray path = QFile::encodeName(Dir);
  if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st {};
  if (::lstat(path.constData(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}
}  // namespace

TSingleInstance::TSingleInstance(const QString& Key) : key_(Key) {}

TSingleInstance::~TSingleInstance() {
  if (server_) server_->close();
  if (lockFd_ >= 0) ::close(lockFd_);
}

QString TSingleInstance::KeyForProgram(const QString& FilePath) {
  return QString::fromLatin1(QFileInfo(FilePath).fileName().toUtf8().toHex().toUpper());
}

QString TSingleInstance::RuntimeDir() {
  QString dir = qEnvironmentVariable("VARNOSK_RUNTIME_DIR");
  if (dir.isEmpty()) dir = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (dir.isEmpty()) dir = QStringLiteral("/tmp/varnosk-%1").arg(::getuid());
  return dir;
}

bool TSingleInstance::AlreadyRunning() {
  if (lockFd_ >= 0) return false;  // already the first instance
  const QString dir = RuntimeDir();
  // Any failure of the check itself lets the program run.
  if (key_.isEmpty() || !OwnDir(dir)) return false;
  // A socket path is short: long keys go by their hash.
  QString name = key_;
  if (name.size() > 40)
    name = QString::fromLatin1(
        QCryptographicHash::hash(key_.toUtf8(), QCryptographicHash::Sha256).toHex().left(40));
  const QString lockPath = dir + QStringLiteral("/") + name + QStringLiteral(".lock");
  const QString serverName = dir + QStringLiteral("/") + name + QStringLiteral(".sock");

  const int fd = ::open(QFile::encodeName(lockPath).constData(),
                        O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    // First instance. A socket left by a crashed holder is stale: the lock
    // proves nobody serves it.
    lockFd_ = fd;
    QLocalServer::removeServer(serverName);
    server_ = std::make_unique<QLocalServer>();
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    QLocalServer* server = server_.get();
    QObject::connect(server, &QLocalServer::newConnection, server, [this, server] {
      while (QLocalSocket* s = server->nextPendingConnection()) {
        QObject::connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
        QObject::connect(s, &QLocalSocket::readyRead, s, [this, s] {
          if (!s->canReadLine()) return;
          const QByteArray line = s->readLine(64);
          if (line == kRestoreRequest && OnRestoreRequest) OnRestoreRequest();
          s->disconnectFromServer();
        });
      }
    });
    server_->listen(serverName);  // without it there is no restore, but we still run alone
    return false;
  }
  const int err = errno;
  ::close(fd);
  if (err != EWOULDBLOCK) return false;

  // Another instance holds the lock: ask it to come to the front. It may
  // still be starting, so try for a while; we end in any case.
  QDeadlineTimer deadline(kConnectTryMs);
  while (!deadline.hasExpired()) {
    QLocalSocket socket;
    socket.connectToServer(serverName);
    if (socket.waitForConnected(200)) {
      socket.write(kRestoreRequest);
      socket.waitForBytesWritten(1000);
      socket.disconnectFromServer();
      if (socket.state() != QLocalSocket::UnconnectedState) socket.waitForDisconnected(1000);
      break;
    }
    QThread::msleep(20);
  }
  return true;
}

bool AlreadyRunning(std::function<void()> OnRestoreRequest) {
  // The first instance keeps its lock and server until the process ends.
  static std::unique_ptr<TSingleInstance> instance;
  if (instance) {
    instance->OnRestoreRequest = std::move(OnRestoreRequest);
    return false;
  }
  auto si = std::make_unique<TSingleInstance>(TSingleInstance::KeyForProgram(ProgramFilePath()));
  si->OnRestoreRequest = std::move(OnRestoreRequest);
  if (si->AlreadyRunning()) return true;
  instance = std::move(si);
  return false;
}
