// The node table's NODE column in the room the table gives it, whatever the font: a name gives way
// (cut with "…", whole in its tooltip) and the node's key is always shown whole.
#include <gtest/gtest.h>

#include <QTest>
#include <memory>

#include "app/kit/elided_label.h"
#include "app/mesh/mesh_cards.h"
#include "app/testing/widget_finders_test.h"
#include "fixtures/mesh_radio/payloads.h"
#include "sensormesh/commands.h"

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
    EXPECT_LE(in(name).right(), in(key).left());
  }

  elidedLabel* cut = nameLabel(table.get(), QString::fromStdString(longName.substr(0, 18)));
  EXPECT_TRUE(cut->shownText().endsWith(QStringLiteral("\u2026")));
  EXPECT_EQ(cut->toolTip(), QString::fromStdString(longName));
  elidedLabel* whole = nameLabel(table.get(), "Buoy");
  EXPECT_EQ(whole->shownText(), "Buoy");
  EXPECT_TRUE(whole->toolTip().isEmpty());
}

}  // namespace
}  // namespace tavix::app::mesh
