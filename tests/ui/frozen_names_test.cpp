// The object names of the original forms that scripts and tests address stay on the window:
// every name of the README's list of frozen object names is an object of the main window or
// of one of its dialogs. The list lives in the README only; this test reads it there.

#include <QFile>
#include <QRegularExpression>
#include <QStringList>

#include "tests/ui/window_fixture.h"

namespace tarvenor::testing {
namespace {

// The README's sentence that lists them starts with this and ends at its first ".".
const QString kListStart = QStringLiteral("Object names of the window and its dialogs");

// The names quoted in `...` in that sentence; empty when the README or the sentence is missing.
QStringList FrozenObjectNames() {
  QFile readme(QStringLiteral(TARVENOR_README));
  if (!readme.open(QIODevice::ReadOnly)) return {};
  // Lines are wrapped anywhere: read as one line with single blanks.
  const QString text = QString::fromUtf8(readme.readAll()).simplified();
  const qsizetype start = text.indexOf(kListStart);
  if (start < 0) return {};
  const qsizetype end = text.indexOf(QLatin1Char('.'), start);
  const QString sentence = text.mid(start, end < 0 ? -1 : end - start);
  QStringList names;
  static const QRegularExpression quoted(QStringLiteral("`([A-Za-z_][A-Za-z0-9_]*)`"));
  for (const QRegularExpressionMatch& match : quoted.globalMatch(sentence))
    names << match.captured(1);
  return names;
}

TEST_F(WindowTest, EveryFrozenObjectNameOfTheReadmeIsOnTheWindow) {
  const QStringList names = FrozenObjectNames();
  ASSERT_FALSE(names.isEmpty()) << "no list starting \"" << kListStart.toStdString() << "\" in "
                                << TARVENOR_README;
  StartUp();
  QStringList missing;
  for (const QString& name : names) {
    if (form->objectName() != name && form->findChild<QObject*>(name) == nullptr) missing << name;
  }
  EXPECT_TRUE(missing.isEmpty()) << "not found on the window: "
                                 << missing.join(QStringLiteral(", ")).toStdString();
}

}  // namespace
}  // namespace tarvenor::testing
