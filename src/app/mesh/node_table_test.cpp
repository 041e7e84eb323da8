// The node table in the room the mesh tab gives it: a name shows whole where the window has the
// room and gives way (cut with "…", whole in its tooltip) only where it has not, the node's key
// and the telemetry values always show whole, every row's columns stand under the header's, and
// the one-second refresh keeps the rows (and the tooltip under the pointer) while it writes the
// ages.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetricsF>
#include <QHelpEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolTip>
#include <chrono>
#include <memory>

#include "app/kit/elided_label.h"
#include "app/kit/theme.h"
#include "app/mesh/mesh_cards.h"
#include "app/shell/signed_in_shell.h"
#include "app/testing/kit_scale_test.h"
#include "app/testing/widget_finders_test.h"
#include "appcore/startup.h"
#include "fixtures/mesh_radio/payloads.h"
#include "sensormesh/commands.h"
#include "sensormesh/telemetry.h"

namespace tavix::app::mesh {
namespace {

using testing::labelWithText;
namespace radio = tavix::testing::mesh;

elidedLabel* nameLabel(QWidget* root, const QString& text) {
  for (auto* l : root->findChildren<elidedLabel*>()) {
    if (l->text() == text) return l;
  }
  return nullptr;
}

TEST(NodeTable, ALongNameGivesWayAndTheKeyStaysWhole) {
  auto model = sensormesh::NewModel();
  // Wide letters: longer than the column in any face, even at the 18 bytes the table keeps.
  const std::string longName = "WWWWWWWWWWWWWWWWWWWWWWWW";
  for (const auto& [key, name] :
       {std::pair{0x30, longName}, std::pair{0x50, std::string("Buoy")}}) {
    auto f = sensormesh::DecodeFrame(
        radio::ContactPayload(138, radio::Key(static_cast<uint8_t>(key)), 4, name, 1, 2),
        sensormesh::WallClock::now());
    ASSERT_TRUE(f);
    model->Ingest(*f);
  }
  std::unique_ptr<QWidget> table(newMeshNodeTableWidget(model));
  table->resize(900, 600);  // the columns at their narrowest
  table->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(table.get()));

  auto in = [&](const QWidget* w) { return QRect(w->mapTo(table.get(), QPoint(0, 0)), w->size()); };
  const QLabel* position = labelWithText(table.get(), "POSITION");
  ASSERT_NE(position, nullptr);
  for (const auto& n : model->Snapshot().Nodes) {
    SCOPED_TRACE(n.Name);
    QLabel* key = labelWithText(table.get(), QString::fromStdString(n.Pub));
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(n.Pub.size(), 6u);
    EXPECT_GE(key->width(), key->sizeHint().width());  // every digit drawn
    EXPECT_LE(in(key).right(), in(position).left());   // inside the NODE column
    elidedLabel* name = nameLabel(table.get(), QString::fromStdString(n.Name.substr(0, 18)));
    ASSERT_NE(name, nullptr);
    EXPECT_LE(in(name).right(), in(position).left());  // the name stays in its column too
    EXPECT_GE(in(key).top(), in(name).bottom());       // the key stands under the name
  }

  elidedLabel* cut = nameLabel(table.get(), QString::fromStdString(longName.substr(0, 18)));
  EXPECT_TRUE(cut->shownText().endsWith(QStringLiteral("\u2026")));
  EXPECT_EQ(cut->toolTip(), QString::fromStdString(longName));
  elidedLabel* whole = nameLabel(table.get(), "Buoy");
  EXPECT_EQ(whole->shownText(), "Buoy");
  EXPECT_TRUE(whole->toolTip().isEmpty());
}

constexpr const char* kLongName = "Harbour Breakwater";  // 18 bytes, the most the table keeps

void feed(sensormesh::Model& m, const sensormesh::Bytes& payload,
          sensormesh::WallClock::time_point at) {
  auto f = sensormesh::DecodeFrame(payload, at);
  ASSERT_TRUE(f);
  m.Ingest(*f);
}

// The clock a table measures its ages against, moved by hand: what a table shows does not
// depend on how long the test runs.
class handClock {
 public:
  sensormesh::WallClock::time_point now() const { return *at_; }
  void advance(std::chrono::seconds by) { *at_ += by; }
  std::function<sensormesh::WallClock::time_point()> fn() const {
    return [at = at_] { return *at; };
  }

 private:
  std::shared_ptr<sensormesh::WallClock::time_point> at_ =
      std::make_shared<sensormesh::WallClock::time_point>(sensormesh::WallClock::now());
};

// A gateway that has heard, just before `now`, a long-named buoy reporting waves (live), a
// short-named one (live) and one last heard 47 minutes ago (cached).
std::shared_ptr<sensormesh::Model> fieldModel(sensormesh::WallClock::time_point now) {
  using namespace std::chrono_literals;
  auto m = sensormesh::NewModel();
  radio::SelfInfoFields self;
  self.nameTail = {'G', 'W'};
  feed(*m, radio::SelfInfoPayload(self), now);
  feed(*m, radio::ContactPayload(138, radio::Key(0x20), 4, kLongName, 43.2881, 5.3510), now);
  sensormesh::Bytes wave = {1, sensormesh::lppWaveHeight, 0x04, 0xD2};  // 1234 mm
  sensormesh::Bytes peak = {1, sensormesh::lppPeakPeriod, 0x00, 0x55};  // 8.5 s
  feed(*m,
       radio::TelemetryPayload(
           radio::Key(0x20),
           radio::Concat({radio::TempItem(18.4), radio::VoltItem(3.92), wave, peak})),
       now);
  feed(*m, radio::ContactPayload(138, radio::Key(0x40), 4, "Buoy", 43.2753, 5.3489), now);
  feed(*m, radio::ContactPayload(138, radio::Key(0x60), 4, "Old buoy", 43.27, 5.34), now - 47min);
  m->SetSource("gateway /dev/ttyACM0");
  return m;
}

// The table as the mesh tab holds it, `width` wide, its ages read on `clock`.
std::unique_ptr<QWidget> shownTable(std::shared_ptr<sensormesh::Model> model, int width,
                                    const handClock& clock) {
  std::unique_ptr<QWidget> table(newMeshNodeTableWidget(std::move(model), {}, {}, clock.fn()));
  table->resize(width, kitPxCeil(600));
  table->show();
  EXPECT_TRUE(QTest::qWaitForWindowExposed(table.get()));
  return table;
}

QRect in(const QWidget* root, const QWidget* w) {
  return {w->mapTo(root, QPoint(0, 0)), w->size()};
}

// The fitted scales of a 1366x768 and a 1920x1080 display: the window is its design width in
// units; the table has what the left column and the pane's margins leave of it.
TEST(NodeTable, NamesAndValuesShowWholeInTheWindowsDesignWidth) {
  for (double scale : {0.908, 1.0}) {
    SCOPED_TRACE(scale);
    testing::scopedKitScale scaled(scale);
    const handClock clock;
    auto table = shownTable(fieldModel(clock.now()),
                            kitPxCeil(appcore::kShellWindowW - kLeftPanelWidth - 9), clock);
    elidedLabel* name = nameLabel(table.get(), kLongName);
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->shownText(), kLongName);
    EXPECT_TRUE(name->toolTip().isEmpty());
    // Every other text is drawn whole, inside every box around it, and the table needs no
    // sideways scrolling.
    auto* area = qobject_cast<QScrollArea*>(table.get());
    ASSERT_NE(area, nullptr);
    for (QLabel* l : table->findChildren<QLabel*>()) {
      if (!l->isVisibleTo(table.get()) || qobject_cast<elidedLabel*>(l) != nullptr) continue;
      EXPECT_LE(QFontMetricsF(l->font()).horizontalAdvance(l->text()),
                l->contentsRect().width() + 0.5)
          << l->text().toStdString();
      for (QWidget* a = l->parentWidget(); a != area->widget(); a = a->parentWidget()) {
        EXPECT_TRUE(in(table.get(), a).contains(in(table.get(), l))) << l->text().toStdString();
      }
    }
    for (const char* value : {"Hs 1.23m", "Tp 8.5s", "18.4°"}) {
      QLabel* l = labelWithText(table.get(), value);
      ASSERT_NE(l, nullptr) << value;
      EXPECT_LE(in(table.get(), l).right(), table->width()) << value;
    }
    EXPECT_EQ(area->horizontalScrollBar()->maximum(), 0);
  }
}

// A window 1280 units wide (2560 px at a user scale of 2): the table still fits its pane, every
// remove button and age in sight without scrolling.
TEST(NodeTable, EveryColumnShowsInAWindow1280Wide) {
  const handClock clock;
  auto table = shownTable(fieldModel(clock.now()), kitPxCeil(1280 - kLeftPanelWidth - 9), clock);
  auto* area = qobject_cast<QScrollArea*>(table.get());
  ASSERT_NE(area, nullptr);
  EXPECT_EQ(area->horizontalScrollBar()->maximum(), 0);
  int removes = 0;
  for (QLabel* l : table->findChildren<QLabel*>()) {
    if (l->text() != "✕" && l->text() != "AGE") continue;
    removes += l->text() == "✕";
    EXPECT_LE(in(table.get(), l).right(), area->viewport()->width()) << l->text().toStdString();
  }
  EXPECT_EQ(removes, 3);
}

// Header, gateway row, live and cached rows: each column's texts start at the header's place,
// names start at one place whatever the status dot, and the ages end under "AGE".
TEST(NodeTable, RowsLineUpWithTheHeader) {
  const handClock clock;
  auto model = fieldModel(clock.now());
  auto table = shownTable(model, 1100, clock);
  QWidget* root = table.get();
  const QLabel* node = labelWithText(root, "NODE");
  const QLabel* position = labelWithText(root, "POSITION");
  const QLabel* age = labelWithText(root, "AGE");
  ASSERT_TRUE(node && position && age);

  std::vector<int> nameX, keyX;
  for (const char* name : {"GW", kLongName, "Buoy", "Old buoy"}) {
    const QLabel* l = nameLabel(root, name);
    ASSERT_NE(l, nullptr) << name;
    nameX.push_back(in(root, l).left());
  }
  for (const auto& n : model->Snapshot().Nodes) {
    const QLabel* key = labelWithText(root, QString::fromStdString(n.Pub));
    ASSERT_NE(key, nullptr);
    keyX.push_back(in(root, key).left());
  }
  for (size_t i = 1; i < nameX.size(); ++i) EXPECT_EQ(nameX[i], nameX[0]) << i;
  for (size_t i = 1; i < keyX.size(); ++i) EXPECT_EQ(keyX[i], keyX[0]) << i;
  EXPECT_GT(nameX[0], in(root, node).left());  // after the status dot

  int rows = 0;
  for (QLabel* l : root->findChildren<QLabel*>()) {
    if (!l->text().endsWith(QStringLiteral("°N"))) continue;
    ++rows;
    EXPECT_EQ(in(root, l).left(), in(root, position).left()) << l->text().toStdString();
  }
  EXPECT_EQ(rows, 3);  // the three buoys; the gateway's own fix is unknown
  for (const QString& text : {QStringLiteral("0s"), QStringLiteral("last 47m")}) {
    QLabel* l = nullptr;
    for (QLabel* c : root->findChildren<QLabel*>()) {
      if (c->text() == text) l = c;
    }
    ASSERT_NE(l, nullptr) << text.toStdString();
    EXPECT_NEAR(in(root, l).right(), in(root, age).right(), 1) << text.toStdString();
  }
}

// The label under the pointer, and its tooltip, outlive the one-second refresh; the ages still
// count, and an age that grows a digit gets the room for it.
TEST(NodeTable, ATickKeepsTheRowsAndWritesTheAges) {
  handClock clock;
  auto model = fieldModel(clock.now());
  const std::string wide(18, 'W');  // wider than the column in any face
  feed(*model, radio::ContactPayload(138, radio::Key(0x70), 4, wide, 43.2, 5.3), clock.now());
  // Narrower than the columns' needs: the name gives way, whole in its tooltip, and the table
  // scrolls.
  auto table = shownTable(model, 500, clock);
  QPointer<elidedLabel> name = nameLabel(table.get(), QString::fromStdString(wide));
  ASSERT_NE(name, nullptr);
  ASSERT_EQ(name->toolTip(), QString::fromStdString(wide));
  QTest::mouseMove(name, QPoint(name->width() / 2, name->height() / 2));
  QPointer<QLabel> age;
  for (QLabel* c : table->findChildren<QLabel*>()) {
    if (c->text() == "0s") age = c;
  }
  ASSERT_NE(age, nullptr);
  clock.advance(std::chrono::seconds(10));
  ASSERT_TRUE(QTest::qWaitFor([&] { return age.isNull() || age->text() == "10s"; }, 5000));
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  ASSERT_FALSE(age.isNull()) << "the tick replaced the rows";
  const auto hasRoom = [&] {
    return QFontMetricsF(age->font()).horizontalAdvance(age->text()) <=
           age->contentsRect().width() + 0.5;
  };
  // The row lays itself out again once control is back in the event loop.
  EXPECT_TRUE(QTest::qWaitFor(hasRoom, 5000))
      << "\"10s\" drawn in " << age->contentsRect().width() << " px";
  ASSERT_FALSE(name.isNull()) << "the tick deleted the label under the pointer";
  EXPECT_TRUE(name->isVisible());
  EXPECT_EQ(name->toolTip(), QString::fromStdString(wide));

  // A change the rows show still rebuilds them within a tick.
  feed(*model, radio::ContactPayload(138, radio::Key(0x80), 4, "New buoy", 43.1, 5.1), clock.now());
  EXPECT_TRUE(QTest::qWaitFor([&] { return nameLabel(table.get(), "New buoy") != nullptr; }, 5000));
}

// Only live nodes and a table narrower than the columns' needs: the AGE column is as wide as the
// ages were when the rows were laid out, so an age that grows a digit needs the column to grow
// with it, or the user reads a clipped number.
TEST(NodeTable, AGrownAgeWidensItsColumn) {
  using namespace std::chrono_literals;
  handClock clock;
  auto model = sensormesh::NewModel();
  radio::SelfInfoFields self;
  self.nameTail = {'G', 'W'};
  feed(*model, radio::SelfInfoPayload(self), clock.now());
  feed(*model, radio::ContactPayload(138, radio::Key(0x20), 4, "Buoy", 43.2881, 5.3510),
       clock.now());
  auto table = shownTable(model, 500, clock);
  const QLabel* header = labelWithText(table.get(), "AGE");
  ASSERT_NE(header, nullptr);

  const struct {
    std::chrono::seconds by;
    const char* shows;
  } ticks[] = {{9s, "9s"}, {1s, "10s"}, {89s, "99s"}, {1s, "100s"}};
  const auto agesShowing = [&](const QString& text) {
    QList<QLabel*> ages;
    for (QLabel* l : table->findChildren<QLabel*>()) {
      if (l->text() == text) ages.append(l);
    }
    return ages;
  };
  for (const auto& t : ticks) {
    SCOPED_TRACE(t.shows);
    clock.advance(t.by);
    // The gateway's row and the buoy's, both heard at the start.
    ASSERT_TRUE(QTest::qWaitFor([&] { return agesShowing(t.shows).size() == 2; }, 5000));
    const auto haveRoom = [&] {
      for (const QLabel* l : agesShowing(t.shows)) {
        if (QFontMetricsF(l->font()).horizontalAdvance(l->text()) > l->contentsRect().width() + 0.5)
          return false;
      }
      return true;
    };
    EXPECT_TRUE(QTest::qWaitFor(haveRoom, 5000))
        << t.shows << " drawn in " << agesShowing(t.shows).front()->contentsRect().width() << " px";
    for (const QLabel* l : agesShowing(t.shows)) {
      EXPECT_NEAR(in(table.get(), l).right(), in(table.get(), header).right(), 1);
    }
  }
}

// A GPS-timed buoy's capture time changes every few seconds: the rows whose values change are
// written in place, so the name under the pointer, its tooltip and the other rows stay the same
// widgets, whichever row changed; the changed values show within a tick.
TEST(NodeTable, AChangedRowKeepsTheNameUnderThePointer) {
  const handClock clock;
  auto model = fieldModel(clock.now());
  const std::string wide(18, 'W');  // wider than the column in any face
  feed(*model, radio::ContactPayload(138, radio::Key(0x70), 4, wide, 43.2, 5.3), clock.now());
  auto table = shownTable(model, 500, clock);  // the name gives way, whole in its tooltip
  QPointer<elidedLabel> name = nameLabel(table.get(), QString::fromStdString(wide));
  QPointer<elidedLabel> other = nameLabel(table.get(), "Buoy");
  ASSERT_TRUE(name && other);
  ASSERT_EQ(name->toolTip(), QString::fromStdString(wide));
  QTest::mouseMove(name, QPoint(name->width() / 2, name->height() / 2));
  QHelpEvent hover(QEvent::ToolTip, QPoint(name->width() / 2, name->height() / 2),
                   name->mapToGlobal(QPoint(name->width() / 2, name->height() / 2)));
  QApplication::sendEvent(name, &hover);
  ASSERT_TRUE(QToolTip::isVisible());

  const struct {
    const char* what;
    uint8_t key;
    sensormesh::Bytes items;
    const char* shows;
  } changes[] = {
      {"another row's capture time", 0x40,
       radio::Concat({radio::FixItem(2), radio::TimeItem(1'800'000'007)}), "08:00:07Z"},
      {"another row's temperature", 0x40, radio::TempItem(21.5), "21.5°"},
      {"its own row's temperature", 0x70, radio::TempItem(9.5), "9.5°"},
      {"its own row's capture time", 0x70,
       radio::Concat({radio::FixItem(2), radio::TimeItem(1'800'000'011)}), "08:00:11Z"},
  };
  for (const auto& c : changes) {
    SCOPED_TRACE(c.what);
    feed(*model, radio::TelemetryPayload(radio::Key(c.key), c.items), clock.now());
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return labelWithText(table.get(), c.shows) != nullptr; }, 5000));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_FALSE(name.isNull()) << "the change deleted the label under the pointer";
    EXPECT_EQ(nameLabel(table.get(), QString::fromStdString(wide)), name.data());
    EXPECT_TRUE(name->isVisible());
    EXPECT_EQ(name->toolTip(), QString::fromStdString(wide));
    EXPECT_TRUE(QToolTip::isVisible());
    EXPECT_EQ(QToolTip::text(), QString::fromStdString(wide));
    ASSERT_FALSE(other.isNull()) << "the change replaced the other rows";
    EXPECT_EQ(nameLabel(table.get(), "Buoy"), other.data());
  }

  // Another node renamed: its own label shows the new name, whole; the hovered one stays.
  feed(*model, radio::ContactPayload(138, radio::Key(0x40), 4, "Buoy North", 43.2753, 5.3489),
       clock.now());
  ASSERT_TRUE(QTest::qWaitFor([&] { return other && other->text() == "Buoy North"; }, 5000));
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  ASSERT_FALSE(name.isNull());
  EXPECT_EQ(name->toolTip(), QString::fromStdString(wide));
  EXPECT_TRUE(QTest::qWaitFor([&] { return other->shownText() == "Buoy North"; }, 5000));
}

}  // namespace
}  // namespace tavix::app::mesh
