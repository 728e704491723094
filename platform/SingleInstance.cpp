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
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <cerrno>
#include <memory>

#include "platform/ProgramFile.h"

namespace {
const QByteArray kRestoreRequest = QByteArrayLiteral("restore\n");
const QByteArray kRestored = QByteArrayLiteral("restored\n");
const QByteArray kClosing = QByteArrayLiteral("closing\n");
// Steps of the wait for a holder: how long one look at the socket lasts
// before the lock is tried again, and the pause before a new connection
// after the holder closed one without confirming.
constexpr int kStepMs = 20;
constexpr int kReconnectMs = 100;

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

// An answer goes out now: the event loop that would send it later may not
// run again (an instance that ends right after confirming).
void Send(QLocalSocket& S, const QByteArray& Line) {
  S.write(Line);
  S.flush();
}

// A socket path is short: long keys go by their hash.
QString FileBase(const QString& Key) {
  if (Key.size() <= 40) return Key;
  return QString::fromLatin1(
      QCryptographicHash::hash(Key.toUtf8(), QCryptographicHash::Sha256).toHex().left(40));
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

QString TSingleInstance::LockPath(const QString& Key) {
  return RuntimeDir() + QStringLiteral("/") + FileBase(Key) + QStringLiteral(".lock");
}

QString TSingleInstance::ServerName(const QString& Key) {
  return RuntimeDir() + QStringLiteral("/") + FileBase(Key) + QStringLiteral(".sock");
}

void TSingleInstance::BecomeFirst(int LockFd) {
  // A socket left by a crashed holder is stale: the lock proves nobody
  // serves it.
  lockFd_ = LockFd;
  const QString serverName = ServerName(key_);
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
        // One request a connection: a closing instance brings forward what
        // its close waits on once per later start, not at every beat.
        QObject::disconnect(s, &QLocalSocket::readyRead, nullptr, nullptr);
        QPointer<QLocalSocket> alive(s);
        const TRestoreAnswer answer = line == kRestoreRequest && OnRestoreRequest
                                          ? OnRestoreRequest()
                                          : TRestoreAnswer::Declined;
        if (!alive) return;
        switch (answer) {
          case TRestoreAnswer::Restored:
            Send(*s, kRestored);
            s->disconnectFromServer();
            break;
          case TRestoreAnswer::Closing: {
            // Said again while the process lives: the later start waits as
            // long as the close does, and gives up only on a silent holder.
            Send(*s, kClosing);
            auto* beat = new QTimer(s);
            QObject::connect(beat, &QTimer::timeout, s, [s] { Send(*s, kClosing); });
            beat->start(kClosingBeatMs);
            break;
          }
          case TRestoreAnswer::Declined:
            s->disconnectFromServer();
            break;
        }
      });
    }
  });
  server_->listen(serverName);  // without it there is no restore, but we still run alone
}

TOtherInstance TSingleInstance::AlreadyRunning() {
  if (lockFd_ >= 0) return TOtherInstance::None;  // already the first instance
  // Any failure of the check itself lets the program run.
  if (key_.isEmpty() || !OwnDir(RuntimeDir())) return TOtherInstance::None;
  const int fd = ::open(QFile::encodeName(LockPath(key_)).constData(),
                        O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return TOtherInstance::None;

  // Another instance may hold the lock. Ask it to come to the front and end
  // once it confirms; meanwhile keep trying the lock, which a holder that
  // dies or closes lets go (a killed one may still accept connections for a
  // moment, and one that closes takes no request but says it is closing
  // for as long as it lasts).
  const QString serverName = ServerName(key_);
  QDeadlineTimer giveUp(GiveUpMs);
  QDeadlineTimer nextConnect(0);
  std::unique_ptr<QLocalSocket> socket;
  QByteArray reply;
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      BecomeFirst(fd);
      return TOtherInstance::None;
    }
    if (errno != EWOULDBLOCK && errno != EINTR) {
      ::close(fd);
      return TOtherInstance::None;
    }
    if (!socket && nextConnect.hasExpired()) {
      socket = std::make_unique<QLocalSocket>();
      socket->connectToServer(serverName);
      if (socket->waitForConnected(kStepMs)) {
        socket->write(kRestoreRequest);
        socket->flush();
      } else {
        socket.reset();  // not listening (yet, or any more)
        nextConnect.setRemainingTime(kReconnectMs);
      }
    }
    if (socket) {
      socket->waitForReadyRead(kStepMs);
      reply += socket->readAll();
      // Closed without a confirmation: the holder did not take the request.
      bool declined = socket->state() != QLocalSocket::ConnectedState;
      for (qsizetype nl = reply.indexOf('\n'); nl >= 0; nl = reply.indexOf('\n')) {
        const QByteArray line = reply.left(nl + 1);
        reply.remove(0, nl + 1);
        if (line == kRestored) {
          ::close(fd);
          return TOtherInstance::Restored;
        }
        if (line == kClosing)
          giveUp.setRemainingTime(GiveUpMs);  // alive and closing: its lock comes free
        else
          declined = true;
      }
      if (declined || reply.size() > 64) {
        socket.reset();
        reply.clear();
        nextConnect.setRemainingTime(kReconnectMs);
      }
    } else {
      QThread::msleep(kStepMs);
    }
    if (giveUp.hasExpired()) {
      ::close(fd);
      return TOtherInstance::NotAnswering;
    }
  }
}

TOtherInstance AlreadyRunning(std::function<TRestoreAnswer()> OnRestoreRequest, int GiveUpMs) {
  // The first instance keeps its lock and server until the process ends.
  static std::unique_ptr<TSingleInstance> instance;
  if (instance) {
    instance->OnRestoreRequest = std::move(OnRestoreRequest);
    return TOtherInstance::None;
  }
  auto si = std::make_unique<TSingleInstance>(TSingleInstance::KeyForProgram(ProgramFilePath()));
  si->OnRestoreRequest = std::move(OnRestoreRequest);
  si->GiveUpMs = GiveUpMs;
  const TOtherInstance other = si->AlreadyRunning();
  if (other == TOtherInstance::None) instance = std::move(si);
  return other;
}
