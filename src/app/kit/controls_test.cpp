// The stock controls of the kit: labels shown as written, and the wheel guard of drop-downs in a
// scrolling column.
#include "app/kit/controls.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QKeySequence>
#include <QLineEdit>
#include <QMainWindow>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QTest>
#include <QWheelEvent>
#include <memory>

#include "app/kit/shapes.h"
#include "app/testing/kit_scale_test.h"

namespace tavix::app {
namespace {

TEST(KitControls, ButtonLabelsShowAmpersandsLiterally) {
  for (const QString label : {"Confirm change & apply", "&Start", "A && B", "Cancel"}) {
    std::unique_ptr<QAbstractButton> buttons[] = {
        std::unique_ptr<QAbstractButton>(pushButton(label)),
        std::unique_ptr<QAbstractButton>(radioButton(label))};
    for (const auto& b : buttons) {
      // What Qt draws of the text (markers read, "&&" shown as "&") is the label exactly.
      const QFontMetrics fm(b->font());
      EXPECT_EQ(fm.size(Qt::TextShowMnemonic, b->text()), fm.size(0, label)) << label.toStdString();
      EXPECT_TRUE(QKeySequence::mnemonic(b->text()).isEmpty()) << label.toStdString();
      EXPECT_EQ(buttonLabel(b.get()), label);
    }
  }
}

// A column taller than its scroll area with a drop-down near the top, under a text field that
// takes the window's first focus (the scroll area itself is no Tab stop).
struct ScrollingColumn {
  ScrollingColumn() {
    combo = comboBox();
    combo->addItems({"869.525 MHz (EU 868)", "902.3 MHz (US 915)", "915.0 MHz"});
    combo->setCurrentIndex(0);
    auto* tall = new QWidget;
    tall->setMinimumHeight(3000);
    area = vScroll(tightColumn(0, {new QLineEdit, combo, tall}));
    win.setCentralWidget(area);
    win.resize(400, 300);
    win.show();
  }

  int scrolled() const { return static_cast<QScrollArea*>(area)->verticalScrollBar()->value(); }

  // One notch down with the pointer over the drop-down, delivered as the window system does.
  void wheelOverCombo() {
    const QPointF at(combo->width() / 2.0, combo->height() / 2.0);
    QWheelEvent e(at, combo->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                  Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(combo, &e);
  }

  QMainWindow win;
  QComboBox* combo;
  QWidget* area;
};

TEST(KitControls, WheelOverAnUnfocusedDropDownScrollsTheColumn) {
  ScrollingColumn c;
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&c.win));
  EXPECT_EQ(c.combo->focusPolicy(), Qt::StrongFocus);  // the wheel never focuses it
  ASSERT_FALSE(c.combo->hasFocus());
  c.wheelOverCombo();
  EXPECT_EQ(c.combo->currentIndex(), 0);
  EXPECT_GT(c.scrolled(), 0);

  // Once the user has chosen the control, the wheel is its own.
  c.win.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&c.win));
  c.combo->setFocus();
  ASSERT_TRUE(c.combo->hasFocus());
  const int before = c.scrolled();
  c.wheelOverCombo();
  EXPECT_EQ(c.combo->currentIndex(), 1);
  EXPECT_EQ(c.scrolled(), before);
}

// The drop-down's arrow room and the radio ring are sizes like any other: at the kit scale.
TEST(KitControls, ArrowRoomAndRadioRingFollowTheKitScale) {
  for (const double scale : {0.5, 0.75, 1.0}) {
    SCOPED_TRACE(scale);
    testing::scopedKitScale at(scale);
    std::unique_ptr<QComboBox> box(comboBox());
    box->addItem("915.0 MHz");
    box->resize(200, 30);
    box->ensurePolished();
    QStyleOptionComboBox boxOpt;
    boxOpt.initFrom(box.get());
    boxOpt.subControls = QStyle::SC_All;
    const QRect arrow = box->style()->subControlRect(QStyle::CC_ComboBox, &boxOpt,
                                                     QStyle::SC_ComboBoxArrow, box.get());
    EXPECT_EQ(arrow.width(), qRound(22 * scale));

    std::unique_ptr<QRadioButton> radio(radioButton("Pull from the drone"));
    radio->ensurePolished();
    QStyleOptionButton radioOpt;
    radioOpt.initFrom(radio.get());
    const QRect ring =
        radio->style()->subElementRect(QStyle::SE_RadioButtonIndicator, &radioOpt, radio.get());
    // The ring and its one-pixel outline on each side.
    const int ringW = qRound(14 * scale) + 2;
    EXPECT_EQ(ring.size(), QSize(ringW, ringW));
  }
}

}  // namespace
}  // namespace tavix::app
