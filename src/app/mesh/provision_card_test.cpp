// The radio settings card in the mesh tab's scrolling column: the control pressed twice to change
// the gateway's modulation stays where the first press found it.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <string>
#include <utility>

#include "app/relay/pump_support_test.h"
#include "app/testing/keyboard_test.h"
#include "app/testing/mesh_column_test.h"
#include "app/testing/widget_finders_test.h"
#include "fixtures/mesh_radio/payloads.h"

namespace tavix::app {
namespace {

using testing::meshColumnWindow;
using testing::pumpUntil;
namespace radio = tavix::testing::mesh;

const QString kConfirm = QStringLiteral("Confirm change & apply");
const QString kWarning = QStringLiteral("Changes the LoRa modulation");

QPushButton* confirmButton(QWidget* root) {
  for (auto* b : root->findChildren<QPushButton*>()) {
    // A button's text doubles its "&", which Qt would read as a shortcut mark.
    if (QString(b->text()).replace("&&", "&") == kConfirm && b->isVisibleTo(root)) return b;
  }
  return nullptr;
}

// The block of wrapped lines that holds the warning.
QWidget* warning(QWidget* root) {
  for (auto* l : root->findChildren<QLabel*>()) {
    if (l->text().startsWith(kWarning) && l->isVisibleTo(root)) return l->parentWidget();
  }
  return nullptr;
}

QRect inWindow(QWidget* w) { return QRect(w->mapTo(w->window(), QPoint(0, 0)), w->size()); }

std::string text(const QRect& r) {
  return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) +
         "x" + std::to_string(r.height());
}

// Lets posted layout work run until `w` keeps its place between two rounds.
void settle(QWidget* w) {
  QRect last;
  pumpUntil([&] {
    const QRect now = inWindow(w);
    return std::exchange(last, now) == now;
  });
}

// The first press arms the change and the warning gains a sentence; the form is built again
// around it. The column keeps its scroll position, so the button moves by the warning's
// growth and no more, and the second press lands where the first did. The column is scrolled so
// the button sits at the bottom of the view, with the next control out of sight below it.
TEST(ProvisionCard, ConfirmStaysUnderThePointerWhenItArms) {
  meshColumnWindow w(nullptr, {520, 600});
  radio::SelfInfoFields self;  // SF 10 on the gateway
  auto f = sensormesh::DecodeFrame(radio::SelfInfoPayload(self), sensormesh::WallClock::now());
  ASSERT_TRUE(f);
  w.u.meshGateway->meshModel()->Ingest(*f);
  QWidget* col = w.open();
  ASSERT_TRUE(testing::activate(&w.win));

  QComboBox* sf = nullptr;
  for (auto* box : col->findChildren<QComboBox*>()) {
    if (box->currentText() == "10" && box->findText("11") >= 0) sf = box;
  }
  ASSERT_NE(sf, nullptr);
  sf->setCurrentIndex(sf->findText("11"));
  QPushButton* before = nullptr;
  ASSERT_TRUE(pumpUntil([&] { return (before = confirmButton(col)) != nullptr; }));
  auto* area = col->findChild<QScrollArea*>();
  ASSERT_NE(area, nullptr);
  settle(before);
  area->ensureWidgetVisible(before, 0, 0);
  settle(before);
  ASSERT_GT(area->verticalScrollBar()->value(), 0);  // the column is scrolled, not at its top
  const QRect at = inWindow(before);
  const int warnHeight = warning(col)->height();
  const int scrolled = area->verticalScrollBar()->value();

  QTest::mouseClick(before, Qt::LeftButton, {}, before->rect().center());
  const QPointer<QPushButton> old(before);
  QPushButton* armed = nullptr;
  ASSERT_TRUE(pumpUntil([&] {
    armed = confirmButton(col);
    return armed != nullptr && armed != old.data() && warning(col) != nullptr &&
           testing::showsText(col, "Confirm to proceed.");
  }));
  settle(armed);

  const int growth = warning(col)->height() - warnHeight;  // 0 when the sentence fits its line
  EXPECT_EQ(area->verticalScrollBar()->value(), scrolled);
  EXPECT_EQ(text(inWindow(armed)), text(at.translated(0, growth)));
}

}  // namespace
}  // namespace tavix::app
