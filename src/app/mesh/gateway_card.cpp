// The gateway card and the mesh link strip of the mesh tab's left column.
#include <QHBoxLayout>
#include <QLayout>
#include <algorithm>

#include "app/kit/icons.h"
#include "app/kit/layouts.h"
#include "app/kit/palette.h"
#include "app/kit/shapes.h"
#include "app/kit/text.h"
#include "app/kit/theme.h"
#include "app/mesh/mesh_cards.h"
#include "app/mesh/mesh_kit.h"
#include "app/mesh/mesh_workspace.h"
#include "app/relay/action_button.h"
#include "app/shell/signed_in_shell.h"
#include "appcore/mesh_conn_state.h"
#include "appcore/mesh_link_strip.h"
#include "appcore/mesh_nodes.h"

namespace tavix::app {

namespace {

using mesh::meshNotice;
using mesh::pal;
using mesh::q;

// Lines as wide as the text column allows in the face they are drawn in.
QWidget* meshWrapSub(const std::string& text, const QColor& c, bool mono, double width) {
  return wrappedIn(kitFont(12.5, false, mono), q(text), c, width, Qt::AlignLeading);
}

// A line under the card in the card's colours: why a scan found no gateway.
QWidget* meshScanNotice(const sensormesh::GatewayScan& scan, const std::string& message) {
  return meshNotice(scan.Outcome == sensormesh::ScanNoResponse ? colAmber : colDanger, message);
}

QWidget* gatewaySelfPositionStrip(const sensormesh::Node& n) {
  QWidget* pill = !n.HasStatus ? mesh::meshPill("GPS —", "off")
                  : n.FixValid ? mesh::meshPill("GPS 3D", "ok")
                               : mesh::meshPill("no GPS lock", "bad");
  QWidget* detail;
  if (n.FixValid && n.HasPos) {
    detail = iconRow(8, {monoTxt(q(appcore::fmtMeshLat(n.Lat)), colT2, 11),
                         monoTxt(q(appcore::fmtMeshLon(n.Lon)), colT2, 11),
                         n.HasAlt ? txt("·", colT4, 11) : nullptr,
                         n.HasAlt ? monoTxt(q(appcore::fmtAltitude(n.Alt)), colT2, 11) : nullptr});
  } else {
    detail = txt("Acquiring position…", colT4, 11);
  }
  return stack({roundedRect(colSurface2, colLine2, 7, 1),
                inset(iconRow(10, {txt("SELF GPS", colT4, 9, true), pill, detail}), 8, 8, 12, 12)});
}

QWidget* meshPathNode(std::string_view icon, const char* label, const char* sub,
                      const std::string& cls) {
  const auto st = appcore::meshStationStyleFor(cls);
  QWidget* box = fixed(34, 34,
                       stack({roundedRect(pal(st.fill), pal(st.stroke), 9, 1),
                              center(glyph(icon, pal(st.icon), 18))}));
  auto* l = txt(QString(label).toUpper(), pal(st.label), 9.5);
  auto* s = txt(QString(sub).toUpper(), colT4, 8);
  l->setAlignment(Qt::AlignHCenter);
  s->setAlignment(Qt::AlignHCenter);
  return fixW(58, tightColumn(6, {center(box), tightColumn(1, {l, s})}));
}

QWidget* meshPathSeg(const std::string& cls) {
  const QColor line = cls == "ok" ? colGreen : cls == "down" ? withAlpha(colDanger, 128) : colLine2;
  return tightColumn(0, {hbar(colSurface, 16), hbar(line, 2)});
}

}  // namespace

QWidget* MeshWorkspace::meshGatewayBody(const gatewayReading& r) {
  const auto& in = r.in;
  const auto v = appcore::meshConnState(in);
  const QColor c = pal(v.c);
  const QColor title = v.state == appcore::meshConn::kConnected ? colT1 : c;
  const auto btn = appcore::meshHeroAction(v.state, in.bleScanning);
  QWidget* action;
  if (btn.blocked) {
    action = actionBtnBlocked(q(btn.label), "");
  } else {
    action = actionBtn(q(btn.label), btn.kind, "", [this, a = btn.action] {
      switch (a) {
        case appcore::meshCardAction::kReconnect:
          return meshReconnect();
        case appcore::meshCardAction::kScanBLE:
          return meshScanBLE();
        case appcore::meshCardAction::kDisconnect:
          return meshDisconnect();
        case appcore::meshCardAction::kNone:
          return;
      }
    });
  }
  QWidget* text = stack({});
  QWidget* inner =
      border(nullptr, nullptr, center(dotWithRing(c, 20)), center(action), inset(text, 2, 2, 8, 8));
  QWidget* body =
      border(nullptr, nullptr, fixW(3, roundedRect(withAlpha(c, 204), colTransparent, 0, 0)),
             nullptr, inset(inner, 13, 13, 15, 15));
  // The title and the detail wrap within what the dot, the button and the card's insets leave of
  // the column (measured with the text still empty), so no state's words or button widen the
  // column past its pane. The title wraps too: in a wide face "Gateway disconnected" is wider than
  // the room.
  const double room = std::max(1, columnCardWidth() - body->minimumSizeHint().width()) / kitScale();
  text->layout()->addWidget(
      tightColumn(3, {wrappedIn(kitFont(17, true), q(v.word), title, room, Qt::AlignLeading),
                      meshWrapSub(v.sub, v.mono ? colT3 : colT2, v.mono, room)}));
  const auto halo = appcore::meshHalo(v.state);
  QWidget* card = stack({roundedRect(colSurface, colLine, 10, 1),
                         roundedRect(pal(halo.color, halo.alpha), colTransparent, 10, 0), body});

  const auto& self = r.self;
  QWidget* below = nullptr;
  if (auto notice = appcore::meshScanNoticeText(in, mesh::hostOS()); !notice.empty()) {
    below = meshScanNotice(*in.scan, notice);
  } else if (appcore::showSelfStrip(v, self)) {
    below = gatewaySelfPositionStrip(*self);
  }
  // The last Bluetooth scan's failure (or empty result) stays under the card until the next
  // scan or action.
  QWidget* ble = in.bleNote ? meshNotice(in.bleNote->failed ? colDanger : colAmber,
                                         in.bleNote->text, "meshBLENote")
                            : nullptr;
  if (below == nullptr && ble == nullptr) return card;
  return tightColumn(8, {card, below, ble});
}

QWidget* MeshWorkspace::meshLinkBody() {
  const auto state = gw_.connView().state;
  const auto& model = gw_.meshModel();
  const int heard = model ? appcore::meshHeardCount(model->Snapshot(), gw_.now()) : 0;
  const bool cloud = gw_.meshCloudUp().load();
  const auto cls = appcore::meshLinkClassesFor(state, heard, cloud);
  const auto caption = appcore::meshPathCaption(state, heard, cloud);

  auto* row = new QWidget;
  auto* path = new pathLayout(row);
  path->addWidget(meshPathNode("buoy", "Sensors", "LoRa", cls.stations[0]));
  path->addWidget(meshPathSeg(cls.segments[0]));
  path->addWidget(meshPathNode("usb", "Gateway", "USB", cls.stations[1]));
  path->addWidget(meshPathSeg(cls.segments[1]));
  path->addWidget(meshPathNode("cloud", "Cloud", "Sync", cls.stations[2]));

  QWidget* captionRow =
      iconRow(7, {dot(pal(caption.color), 7), txt(q(caption.text), pal(caption.color), 11.5)});
  QWidget* col = vbox({eyebrow("Mesh link", colT3), hbar(colSurface, 8), row, captionRow});
  return stack({roundedRect(colSurface, colLine, 10, 1), cardBody(col)});
}

}  // namespace tavix::app
