// Qt's own texts (the standard buttons of message boxes, the file dialog)
// speak Russian like the rest of the program.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QMessageBox>
#include <QTranslator>

#include "app/Program.h"
#include "tests/dialogs/ProgramOnSim.h"

namespace {

// The standard buttons' texts without their shortcut marks.
QStringList ButtonTexts() {
  QMessageBox box(QMessageBox::Warning, "Внимание!", "?",
                  QMessageBox::Yes | QMessageBox::No | QMessageBox::Ok | QMessageBox::Cancel);
  QStringList texts;
  for (auto b : {QMessageBox::Yes, QMessageBox::No, QMessageBox::Ok, QMessageBox::Cancel})
    texts << box.button(b)->text().remove('&');
  return texts;
}

const QStringList kRussian = {"Да", "Нет", "OK", "Отмена"};

TEST(QtTranslation, StandardButtonsAreRussianWhileInstalled) {
  const QStringList english = ButtonTexts();
  ASSERT_EQ(english, (QStringList{"Yes", "No", "OK", "Cancel"}));
  {
    // scripts/setup.sh installs Qt's translations.
    std::unique_ptr<QTranslator> t = InstallQtTranslation(*QCoreApplication::instance());
    ASSERT_NE(t, nullptr) << "qtbase_ru.qm not found (package qt6-translations-l10n)";
    EXPECT_EQ(ButtonTexts(), kRussian);
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "&Yes"), "&Да");
  }
  EXPECT_EQ(ButtonTexts(), english);
}

TEST(QtTranslation, TheProgramInstallsItAtStart) {
  QStringList seen;
  const int rc = RunProgramOnSim([&](TfrmVarnosk&) {
    seen = ButtonTexts();
    return true;
  });
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(seen, kRussian);
  EXPECT_EQ(ButtonTexts(), (QStringList{"Yes", "No", "OK", "Cancel"}));  // gone with the program
}

}  // namespace
