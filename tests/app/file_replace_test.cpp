// Whole-file replacement: the temporary file, what a stopped save leaves,
// and the in-place write for a folder where no temporary file can be made.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cerrno>
#include <stdexcept>

#include "app/FileReplace.h"

namespace {

QByteArray ReadFile(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return f.readAll();
}

void WriteFile(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(bytes);
}

class FileReplaceTest : public ::testing::Test {
 protected:
  QTemporaryDir dir;
  QString path() const { return dir.path() + "/Setup"; }
  QStringList files() const {
    QStringList l = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
    l.sort();
    return l;
  }
  void TearDown() override { FileReplaceIo::Reset(); }
};

// The save stops right after the temporary file was written, as a killed
// process would.
struct TStopped : std::runtime_error {
  TStopped() : std::runtime_error("stopped") {}
};

void StopAfterTheWrite(std::vector<int>& Fds) {
  FileReplaceIo::PWrite = [&Fds](int Fd, const char* Data, size_t Size, off_t Offset) -> ssize_t {
    ::pwrite(Fd, Data, Size, Offset);
    Fds.push_back(Fd);
    throw TStopped();
  };
}

}  // namespace

TEST_F(FileReplaceTest, AStoppedSaveLeavesARecognisableFileThatTheNextSaveRemoves) {
  WriteFile(path(), "old");
  std::vector<int> fds;
  StopAfterTheWrite(fds);
  EXPECT_THROW(ReplaceFileContents(path(), "new"), TStopped);
  EXPECT_THROW(ReplaceFileContents(path(), "new"), TStopped);
  for (int fd : fds) ::close(fd);
  FileReplaceIo::Reset();
  // The second save removed what the first left: one leftover.
  QStringList left = files();
  ASSERT_EQ(left.size(), 2);
  ASSERT_EQ(left.count("Setup"), 1);
  left.removeOne("Setup");
  EXPECT_TRUE(IsReplaceTempName(left[0])) << left[0].toStdString();
  EXPECT_TRUE(left[0].startsWith("Setup.")) << left[0].toStdString();
  EXPECT_EQ(ReadFile(path()), "old");
  // Files of other names, and names that only look alike, are not touched.
  const QStringList others = {"DEF_BANDS.SETUP.varnosk-tmp-a1B2c3", "Setup.varnosk-tmp-toolong",
                              "Setup.varnosk-tmp-ab-d12", "Setup.Ab12Cd", "varnosk-tmp-abcdef"};
  for (const QString& name : others) WriteFile(dir.path() + "/" + name, "x");
  ASSERT_TRUE(ReplaceFileContents(path(), "newer"));
  EXPECT_EQ(ReadFile(path()), "newer");
  QStringList want = others;
  want << "Setup";
  want.sort();
  EXPECT_EQ(files(), want);
  // At start every file's leftovers go.
  RemoveStaleTempFiles(dir.path());
  want.removeOne("DEF_BANDS.SETUP.varnosk-tmp-a1B2c3");
  EXPECT_EQ(files(), want);
}

TEST_F(FileReplaceTest, WithoutATemporaryFileTheFileIsWrittenInPlaceOrKept) {
  struct Case {
    const char* name;
    bool fileExists;
    int failingWrites;  // in-place writes that stop half-way with a full disk
    bool wantOk;
    QByteArray want;  // the file afterwards; empty: no file
  };
  const QByteArray old(1312, '\x11'), next(1312, '\x22');
  const Case cases[] = {
      {"written in place", true, 0, true, next},
      {"the write fails: the old bytes go back", true, 1, false, old},
      {"no file to write into", false, 0, false, QByteArray()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QFile::remove(path());
    QFile::Permissions perms;
    if (c.fileExists) {
      WriteFile(path(), old);
      QFile::setPermissions(path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
      perms = QFile::permissions(path());
    }
    // A folder the user may not write into: no new file can be made there.
    FileReplaceIo::Open = [](const QByteArray& p, int flags, mode_t mode) {
      if (flags & O_CREAT) {
        errno = EACCES;
        return -1;
      }
      return ::open(p.constData(), flags, mode);
    };
    int failing = c.failingWrites;
    FileReplaceIo::PWrite = [&failing](int fd, const char* data, size_t size,
                                       off_t off) -> ssize_t {
      if (failing > 0) {
        --failing;
        ::pwrite(fd, data, size / 2, off);
        errno = ENOSPC;
        return -1;
      }
      return ::pwrite(fd, data, size, off);
    };
    EXPECT_EQ(ReplaceFileContents(path(), next), c.wantOk);
    EXPECT_EQ(QFile::exists(path()), c.fileExists);
    EXPECT_EQ(ReadFile(path()), c.want);
    EXPECT_EQ(files(), c.fileExists ? QStringList{"Setup"} : QStringList{});
    if (c.fileExists) {
      EXPECT_EQ(QFile::permissions(path()), perms);
    }
  }
}

TEST_F(FileReplaceTest, TheReplacedFileKeepsItsPermissionsAndALinkStaysALink) {
  QString real = dir.path() + "/real";
  WriteFile(real, "old");
  QFile::setPermissions(real, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
  const QFile::Permissions perms = QFile::permissions(real);
  ASSERT_TRUE(QFile::link(real, path()));
  ASSERT_TRUE(ReplaceFileContents(path(), "new"));
  EXPECT_TRUE(QFileInfo(path()).isSymLink());
  EXPECT_EQ(ReadFile(real), "new");
  EXPECT_EQ(QFile::permissions(real), perms);
  EXPECT_EQ(files(), (QStringList{"Setup", "real"}));
}
